/*
 * Compares the built prompts with the same texts put together by hand from the fixed parts: rules,
 * language line, extra instruction, tail and transcript. The sizes of those parts are checked
 * separately, because the comparisons use the constants themselves and would not notice a change
 * in them.
 */
#include "summarize/prompts.h"

#include <gtest/gtest.h>

namespace zaltrin::summarize {
namespace {

const std::string EN_LINE = "Write every value in English, even if the transcript is in another language.";

// Repeats a whole string, since the fill constructor of std::string takes a single char and a
// Cyrillic letter has two bytes.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Prompts, FixedTextsHaveTheirExactSizes) {
  // Sizes are in bytes, not characters, so a Russian letter counts twice.
  const std::pair<std::string_view, size_t> texts[] = {
      {RU_SUMMARY_RULES, 884},
      {EN_SUMMARY_RULES, 444},
      {RU_JSON_TAIL, 162},
      {EN_JSON_TAIL, 139},
      {RU_MERGE_RULES, 678},
      {EN_MERGE_RULES, 271},
      {EN_MERGE_TAIL, 90},
      {RU_RETELL_RULES, 715},
      {EN_RETELL_RULES, 397},
      {RU_PARAGRAPH_MERGE_RULES, 404},
      {EN_PARAGRAPH_MERGE_RULES, 191},
      {PARAGRAPH_SYSTEM_PROMPT, 174},
  };
  for (const auto& [text, bytes] : texts) EXPECT_EQ(text.size(), bytes) << text;
  // The builders join the parts without adding separators here, so the line breaks have to be in
  // the tails themselves.
  EXPECT_TRUE(RU_JSON_TAIL.starts_with("\n") && RU_JSON_TAIL.ends_with("\nЗапись:\n"));
  EXPECT_TRUE(EN_MERGE_TAIL.starts_with("\n") && EN_MERGE_TAIL.ends_with("\nParts:\n"));
  EXPECT_EQ(PARAGRAPH_SYSTEM_PROMPT.find('\n'), std::string_view::npos);
}

TEST(Prompts, LanguageLineOnlyForTheTableCodes) {
  EXPECT_EQ(language_line("en"), EN_LINE);
  EXPECT_EQ(language_line("kk"),
            "Write every value in Kazakh, even if the transcript is in another language.");
  EXPECT_EQ(language_line("ko"),
            "Write every value in Korean, even if the transcript is in another language.");
  // Codes must match exactly: other case, a region suffix or a three-letter form gives an empty
  // line.
  for (const char* other : {"RU", "ru-RU", "", "fi", "eng"}) EXPECT_EQ(language_line(other), "") << other;
}

// A blank instruction adds nothing at all; any other is trimmed and set off by a line break. For a
// language outside the table the English rules apply and the language line is empty, but its
// newline stays.
TEST(Prompts, SummaryPromptGoldens) {
  EXPECT_EQ(build_summary_prompt("Текст.", "   ", "ru"),
            std::string(RU_SUMMARY_RULES) + std::string(RU_JSON_TAIL) + "Текст.");
  EXPECT_EQ(build_summary_prompt("Text.", " short\t", "en"), std::string(EN_SUMMARY_RULES) + EN_LINE + "\n" +
                                                                 "\nAdditional instruction: short\n" +
                                                                 std::string(EN_JSON_TAIL) + "Text.");
  EXPECT_EQ(build_summary_prompt("Text.", "", "fi"),
            std::string(EN_SUMMARY_RULES) + "\n" + std::string(EN_JSON_TAIL) + "Text.");
  EXPECT_EQ(build_summary_prompt("Т.", "кратко", "ru"),
            std::string(RU_SUMMARY_RULES) + "\nДополнительно: кратко\n" + std::string(RU_JSON_TAIL) + "Т.");
  // "RU" is not Russian.
  EXPECT_TRUE(build_summary_prompt("x", "", "RU").starts_with(EN_SUMMARY_RULES));
}

TEST(Prompts, TheSummaryTextIsCutAtTwentyFourThousandCharacters) {
  // The prompt for an empty transcript, so in the checks below whatever follows it is the
  // transcript as it was kept.
  const std::string head = build_summary_prompt("", "", "en");
  EXPECT_EQ(build_summary_prompt(std::string(30000, 'a'), "", "en"), head + std::string(24000, 'a'));
  const std::string cyrillic = repeat("я", 20000);  // 40000 bytes, but only 20000 characters
  EXPECT_EQ(build_summary_prompt(cyrillic, "", "en"), head + cyrillic);
  // One letter over the limit: the cut takes off a whole character of two bytes and leaves 48000
  // bytes.
  EXPECT_EQ(build_summary_prompt(repeat("я", 24001), "", "en"), head + repeat("я", 24000));
}

// Of each chunk the prompt takes just the summary text, trimmed; headlines and key points do not
// appear. A chunk with an empty summary keeps its number, so the numbering follows the position in
// the list.
TEST(Prompts, MergePromptListsEveryChunkSummary) {
  const std::vector<Summary> chunks = {
      {"h1", " first \n", {"k"}, {}, {}}, {"h2", "", {}, {}, {}}, {"", "third", {}, {}, {}}};
  EXPECT_EQ(build_merge_prompt(chunks, "ru"), std::string(RU_MERGE_RULES) + "1. first\n2. \n3. third\n");
  EXPECT_EQ(build_merge_prompt(chunks, "en"),
            std::string(EN_MERGE_RULES) + EN_LINE + std::string(EN_MERGE_TAIL) + "1. first\n2. \n3. third\n");
  EXPECT_EQ(build_merge_prompt({}, "xx"), std::string(EN_MERGE_RULES) + std::string(EN_MERGE_TAIL));
}

// The marker closes the prompts that ask for plain text, because clean_llama_output drops an
// echoed prompt up to the last marker.
TEST(Prompts, ParagraphPromptsEndWithTheMarker) {
  EXPECT_EQ(build_retell_prompt("Кусок.", " ", "ru"),
            std::string(RU_RETELL_RULES) + "\n\nЗапись:\nКусок.\n<<<END>>>");
  EXPECT_EQ(build_retell_prompt("Part.", "lecture", "de"),
            std::string(EN_RETELL_RULES) + language_line("de") + "\n" +
                "\nAdditional instruction: lecture\n" + "\n\nTranscript:\nPart.\n<<<END>>>");
  EXPECT_EQ(build_paragraph_merge_prompt({" a ", "b\n"}, "ru"),
            std::string(RU_PARAGRAPH_MERGE_RULES) + "1. a\n2. b\n<<<END>>>");
  EXPECT_EQ(build_paragraph_merge_prompt({"a"}, "en"),
            std::string(EN_PARAGRAPH_MERGE_RULES) + EN_LINE + "\n\nParts:\n1. a\n<<<END>>>");
  // The prompts that ask for JSON must not contain the marker.
  for (const char* language : {"ru", "en"}) {
    EXPECT_EQ(build_summary_prompt("x", "y", language).find(END_MARKER), std::string::npos);
    EXPECT_EQ(build_merge_prompt({{}}, language).find(END_MARKER), std::string::npos);
  }
}

}  // namespace
}  // namespace zaltrin::summarize
