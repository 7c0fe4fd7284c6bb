/*
 * Builds the prompt strings from fixed Russian or English blocks and the caller's text. In each
 * builder is_russian picks the language of the blocks. The rules come first, then the language
 * line in the English form, then the user's instruction where the builder takes one, and the
 * transcript or numbered parts stand after their header near the end. Nothing is kept between
 * calls. The keys in the JSON tails are the ones summary.cpp reads, so a renamed key has to change
 * in both places.
 */
#include "summarize/prompts.h"

#include <array>
#include <utility>

#include "util/unicode_text.h"

namespace zaltrin::summarize {

const std::string_view RU_SUMMARY_RULES =
    "Ниже расшифровка записи. Составь по ней конспект строго по фактам из текста.\n"
    "Правила: не выдумывай имена, даты и договорённости. Если чего-то нет в тексте — оставь пустым.\n"
    "Пиши только по-русски: иероглифы и другие языки не нужны, кроме имён и терминов.\n"
    "headline — одна строка, о чём запись.\n"
    "summary — связный пересказ, от трёх до шести предложений.\n"
    "key_points — не больше семи пунктов, самое важное.\n"
    "people — только имена, которые звучали в записи.\n"
    "follow_ups — обещания, сроки и договорённости, если они были.\n";

const std::string_view EN_SUMMARY_RULES =
    "Below is a transcript. Write a summary using only facts from the text.\n"
    "Rules: do not invent names, dates or agreements. Leave a field empty if the text has nothing for it.\n"
    "headline — one line about the recording.\n"
    "summary — a coherent retelling in three to six sentences.\n"
    "key_points — at most seven bullets with the most important facts.\n"
    "people — only names actually mentioned.\n"
    "follow_ups — promises, deadlines and agreements, if any.\n";

// deserialize_summary looks these five keys up by name. A key renamed only here would be skipped
// as unknown and its field left empty, without an error.
const std::string_view RU_JSON_TAIL =
    "\n"
    "Ответ — только JSON, без пояснений и markdown:\n"
    R"({"headline":"","summary":"","key_points":[],"people":[],"follow_ups":[]})"
    "\n"
    "\n"
    "Запись:\n";

const std::string_view EN_JSON_TAIL =
    "\n"
    "Answer with JSON only, no explanations or markdown:\n"
    R"({"headline":"","summary":"","key_points":[],"people":[],"follow_ups":[]})"
    "\n"
    "\n"
    "Transcript:\n";

// This answer form has two keys, so an answer that follows it reads back with key_points, people
// and follow_ups empty. The block already holds the answer form and the header, because the
// Russian prompt has no language line to insert between them.
const std::string_view RU_MERGE_RULES =
    "Ниже пересказы частей одной записи по порядку. Собери из них один конспект.\n"
    "Не добавляй фактов, которых нет в пересказах.\n"
    "Пиши только по-русски: иероглифы и другие языки не нужны, кроме имён и терминов.\n"
    "headline — одна строка, о чём вся запись.\n"
    "summary — связный пересказ всей записи, от трёх до шести предложений.\n"
    "\n"
    "Ответ — только JSON, без пояснений и markdown:\n"
    R"({"headline":"","summary":""})"
    "\n"
    "\n"
    "Пересказы:\n";

// Kept apart from EN_MERGE_TAIL so that the language line can stand between the two. That line has
// no line feed of its own; the one that opens the tail ends it.
const std::string_view EN_MERGE_RULES =
    "Below are summaries of consecutive parts of one recording. Combine them into a single summary.\n"
    "Do not add facts that are not in the parts.\n"
    "headline — one line about the whole recording.\n"
    "summary — a coherent retelling of the whole recording in three to six sentences.\n";

const std::string_view EN_MERGE_TAIL =
    "\n"
    "Answer with JSON only, no explanations or markdown:\n"
    R"({"headline":"","summary":""})"
    "\n"
    "\n"
    "Parts:\n";

// The literals are joined into one line, so the space at the end of a piece is what separates its
// last word from the next piece.
const std::string_view RU_RETELL_RULES =
    "Ниже расшифровка записи. Перескажи, о чём говорили, тремя-шестью предложениями. Не объясняй, что "
    "делают белки, гены и органеллы. Не добавляй причин и следствий, которых нет в тексте. Не называй "
    "организмы предками других, если это не сказано прямо. Если в тексте есть числа, даты и имена — "
    "назови их. Если перечисляешь пункты, каждый пункт — с новой строки. Только факты из текста. Пиши "
    "по-русски.\n";

const std::string_view EN_RETELL_RULES =
    "Below is a transcript. Retell what was discussed in three to six sentences. Do not explain what "
    "proteins, genes or organelles do. Do not add causes or consequences that are not in the text. Do not "
    "call organisms ancestors of others unless the text says so. If the text contains numbers, dates or "
    "names, mention them. If you list points, put each point on a new line. Use only facts from the text.\n";

const std::string_view RU_PARAGRAPH_MERGE_RULES =
    "Ниже пересказы частей одной записи по порядку. Собери из них один связный пересказ всей записи, "
    "тремя-шестью предложениями. Используй только факты из пересказов. Не добавляй причин и следствий. "
    "Пиши по-русски.\n"
    "\n"
    "Пересказы:\n";

// Unlike the Russian block, this one has no header: build_paragraph_merge_prompt adds "Parts:"
// after the language line.
const std::string_view EN_PARAGRAPH_MERGE_RULES =
    "Below are summaries of consecutive parts of one recording. Combine them into one coherent summary in "
    "three to six sentences. Use only facts from the parts. Do not add causes or consequences.\n";

// One Russian text serves all languages. It tells the model to answer in the language named in the
// request, which in the English prompts is the job of language_line.
const std::string_view PARAGRAPH_SYSTEM_PROMPT =
    "Ты — помощник, который делает конспекты по расшифровкам. Отвечай на языке, указанном в запросе.";

namespace {

constexpr std::string_view RU_INSTRUCTION_LABEL = "Дополнительно: ";
constexpr std::string_view EN_INSTRUCTION_LABEL = "Additional instruction: ";
// The text before a retelling header already ends with a line feed, so the two here leave two
// empty lines above the header.
constexpr std::string_view RU_RETELL_HEADER = "\n\nЗапись:\n";
constexpr std::string_view EN_RETELL_HEADER = "\n\nTranscript:\n";

// The size is written out, so a new row needs a higher count. A count above the number of rows
// would leave pairs of empty texts, and an empty language code would then match one of them in
// language_line.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> LANGUAGE_NAMES = {{
    {"ru", "Russian"},
    {"en", "English"},
    {"de", "German"},
    {"fr", "French"},
    {"es", "Spanish"},
    {"it", "Italian"},
    {"pt", "Portuguese"},
    {"uk", "Ukrainian"},
    {"kk", "Kazakh"},
    {"tr", "Turkish"},
    {"pl", "Polish"},
    {"nl", "Dutch"},
    {"zh", "Chinese"},
    {"ja", "Japanese"},
    {"ko", "Korean"},
}};

// The comparison is exact: "RU" or "ru-RU" gets the English prompt, and language_line has no line
// for them either.
bool is_russian(std::string_view language) {
  return language == "ru";
}

// LF, label, the trimmed instruction, LF; nothing for a blank instruction.
void append_instruction(std::string& prompt, std::string_view instruction, bool russian) {
  // Trimming comes before the test, so an instruction of white space alone adds no label. For
  // example "  be brief " becomes an empty line and then "Additional instruction: be brief".
  const std::string_view trimmed = util::trim_unicode(instruction);
  if (trimmed.empty()) return;
  prompt += '\n';
  prompt += russian ? RU_INSTRUCTION_LABEL : EN_INSTRUCTION_LABEL;
  prompt += trimmed;
  prompt += '\n';
}

}  // namespace

std::string language_line(std::string_view language) {
  for (const auto& [code, name] : LANGUAGE_NAMES) {
    if (code == language) {
      // The name is copied into a string because C++23 has no operator+ that joins a literal or a
      // string with a string_view.
      return "Write every value in " + std::string(name) + ", even if the transcript is in another language.";
    }
  }
  return {};
}

std::string build_summary_prompt(std::string_view text, std::string_view instruction,
                                 std::string_view language) {
  const bool russian = is_russian(language);
  std::string prompt;
  if (russian) {
    prompt += RU_SUMMARY_RULES;
  } else {
    prompt += EN_SUMMARY_RULES;
    // For an unlisted code this adds nothing, and the line feed below leaves an empty line; the
    // prompt then names no answer language.
    prompt += language_line(language);
    prompt += '\n';
  }
  append_instruction(prompt, instruction, russian);
  prompt += russian ? RU_JSON_TAIL : EN_JSON_TAIL;
  // size() counts bytes and the limit counts characters. A character takes at least one byte, so a
  // text of up to 24000 bytes cannot exceed the limit and needs no counting. A text of 20000
  // Cyrillic letters has 40000 bytes in UTF-8, goes through first_chars and still stays whole.
  // What lies past the limit is dropped without a sign to the caller.
  prompt += text.size() <= SUMMARY_TEXT_MAX_CHARS ? text : util::first_chars(text, SUMMARY_TEXT_MAX_CHARS);
  return prompt;
}

std::string build_merge_prompt(const std::vector<Summary>& chunks, std::string_view language) {
  std::string prompt;
  if (is_russian(language)) {
    prompt += RU_MERGE_RULES;
  } else {
    prompt += EN_MERGE_RULES;
    prompt += language_line(language);
    prompt += EN_MERGE_TAIL;
  }
  // Numbers start at 1 and each item ends its own line: the summaries " A " and "" give "1. A" and
  // "2. ". With no chunks the prompt ends at the header.
  for (size_t i = 0; i < chunks.size(); ++i) {
    prompt += std::to_string(i + 1);
    prompt += ". ";
    prompt += util::trim_unicode(chunks[i].summary);
    prompt += '\n';
  }
  return prompt;
}

std::string build_retell_prompt(std::string_view chunk, std::string_view instruction,
                                std::string_view language) {
  const bool russian = is_russian(language);
  std::string prompt;
  if (russian) {
    prompt += RU_RETELL_RULES;
  } else {
    prompt += EN_RETELL_RULES;
    prompt += language_line(language);
    prompt += '\n';
  }
  append_instruction(prompt, instruction, russian);
  prompt += russian ? RU_RETELL_HEADER : EN_RETELL_HEADER;
  // The chunk goes in uncut, unlike the text in build_summary_prompt, so its length is up to the
  // caller.
  prompt += chunk;
  prompt += '\n';
  prompt += END_MARKER;
  return prompt;
}

std::string build_paragraph_merge_prompt(const std::vector<std::string>& retellings,
                                         std::string_view language) {
  std::string prompt;
  if (is_russian(language)) {
    prompt += RU_PARAGRAPH_MERGE_RULES;
  } else {
    prompt += EN_PARAGRAPH_MERGE_RULES;
    prompt += language_line(language);
    prompt += "\n\nParts:\n";
  }
  for (size_t i = 0; i < retellings.size(); ++i) {
    // The line feed goes between items, not after them, because the one before END_MARKER ends the
    // last item. "A" and "B" give the lines "1. A", "2. B" and the marker.
    if (i > 0) prompt += '\n';
    prompt += std::to_string(i + 1);
    prompt += ". ";
    prompt += util::trim_unicode(retellings[i]);
  }
  prompt += '\n';
  prompt += END_MARKER;
  return prompt;
}

}  // namespace zaltrin::summarize
