#include "summarize/output_cleanup.h"

#include <gtest/gtest.h>

namespace zaltrin::summarize {
namespace {

using Items = std::vector<std::string>;

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(CleanLlamaOutput, KeepsTheAnswerBetweenEchoAndStatistics) {
  const TextCase cases[] = {
      {"prompt echo <<<END>>> old <<<END>>>\n\n  Answer one.  \n\n\nLine two\n\n[ Prompt: 12 t/s ]\nmore",
       "Answer one.\n\n\nLine two"},
      {"echo (truncated) x <<<END>>>\nkept\n(truncated)\nafter", "after"},
      {"Answer\n>\nlost", "Answer"},
      {"Answer\n  >  \nlost", "Answer"},
      {"Answer\nExiting...   \nlost", "Answer"},
      {"Answer\n  Exiting...\nkept", "Answer\n  Exiting...\nkept"},
      {"a\r\nb\r\n", "a\nb"},
      {"\n\n   \n", ""},
      {"[ Prompt: only statistics", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_llama_output(c.input), c.expected) << c.input;
}

TEST(BreakNumberedItems, PutsItemsIntoParagraphs) {
  const TextCase cases[] = {
      {"Plan: 1. Call Anna. 2. Send the report.", "Plan:\n\n1. Call Anna.\n\n2. Send the report."},
      {"in 2024. Then", "in 2024. Then"},
      {"1.5 Million", "1.5 Million"},
      {"1. At the start 2) Second", "1. At the start\n\n2) Second"},
      {"Plan:\n1. One\n\n\n\n2.Two", "Plan:\n\n1. One\n\n2.Two"},
      {"See 10. Items and 100. Items", "See\n\n10. Items and 100. Items"},
      {"Пункты: 1. Позвонить 2. отправить", "Пункты:\n\n1. Позвонить 2. отправить"},
      {"x 3. \t", "x 3."},
      {"a \t\n 1. B", "a \t\n\n1. B"},
  };
  for (const auto& c : cases) EXPECT_EQ(break_numbered_items(c.input), c.expected) << c.input;
}

struct StringFieldCase {
  std::string text;
  std::optional<std::string> expected;
};

TEST(ExtractStringField, ReadsTheFirstValueLeniently) {
  const StringFieldCase cases[] = {
      {R"({"headline": "  A \"quoted\" \n word  ", "headline": "second"})", "A \"quoted\" \n word"},
      {R"("headline" is : "tail without end)", "tail without end"},
      {R"("headline": 5)", std::nullopt},
      {R"("headline": "   ")", std::nullopt},
      {R"("headline")", std::nullopt},
      {R"(headline: "x")", std::nullopt},
      {R"("headline":"a\tb\rc\\d\u0041")", "a\tb\rc\\du0041"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_string_field(c.text, "headline"), c.expected) << c.text;
}

struct ListFieldCase {
  std::string text;
  Items expected;
};

TEST(ExtractListField, ReadsQuotedItemsUpToTheFirstClosingBracket) {
  const ListFieldCase cases[] = {
      {R"("people": ["a", "", "  b  ", "c)", {"a", "b"}},
      {R"("people": [])", {}},
      {R"("people": "none")", {}},
      {R"(no key ["a"])", {}},
      {R"("people": ["x]y", "z"])", {}},
      {R"("people": ["a\"b", "c\nd\te\rf"])", {"a\"b", "c\nd\terf"}},
      {R"("people" ... [ "one" , junk "two" ] "three")", {"one", "two"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_list_field(c.text, "people"), c.expected) << c.text;
}

TEST(DedupeItems, DropsBlankAndRepeatedItemsKeepingTheFirst) {
  const std::pair<Items, Items> cases[] = {
      {{"Budget", " budget ", ""}, {"Budget"}},
      {{" Срок  ", "СРОК", "срок!"}, {" Срок  ", "срок!"}},
      {{"\t", "a", "b", "A"}, {"a", "b"}},
  };
  for (auto [items, expected] : cases) {
    dedupe_items(items);
    EXPECT_EQ(items, expected);
  }
}

TEST(NormalizeSummary, MergesPeopleAndLaysOutTheSummary) {
  struct Case {
    Items people;
    Items expected;
  };
  const Case people_cases[] = {
      {{"Иван", "Иван Петров", "петров иван"}, {"Иван Петров"}},
      {{"Ann", "-"}, {"Ann"}},
      {{" Anna Lee ", "Lee", "Bob"}, {"Anna Lee", "Bob"}},
      {{"Bo", "Al", "Al Bo"}, {"Al Bo", "Al"}},  // entries are not compared with each other again
  };
  for (const auto& c : people_cases) {
    Summary summary;
    summary.people = c.people;
    normalize_summary(summary);
    EXPECT_EQ(summary.people, c.expected);
  }

  const TextCase summary_cases[] = {
      {"One. Two. Three.", "One. Two.\n\nThree."},
      {"  One! Two? Three. Four. Five  ", "One! Two?\n\nThree. Four.\n\nFive"},
      {"Use e.g. the tool. Then go.", "Use e.g. the tool. Then go."},
      {"Say 1. Then", "Say 1. Then"},
      {" Already.\n\nSplit. Here. ", "Already.\n\nSplit. Here."},
      {"Раз. Два. Три.", "Раз. Два.\n\nТри."},
      {"   ", ""},
  };
  for (const auto& c : summary_cases) {
    Summary summary;
    summary.headline = " H ";
    summary.summary = c.input;
    normalize_summary(summary);
    EXPECT_EQ(summary.summary, c.expected) << c.input;
    EXPECT_EQ(summary.headline, " H ");
  }
}

TEST(ParseSummaryOutput, TriesSpansFromTheLastBraceThenReadsLeniently) {
  struct Case {
    std::string output;
    std::optional<Summary> expected;  // none: bad_output
  };
  const Case cases[] = {
      {R"(noise {"headline":"A","summary":"B"} more {bad})", Summary{"A", "B", {}, {}, {}}},
      {R"({"headline":"first"} {"headline":"second"})", Summary{"second", "", {}, {}, {}}},
      {R"(x {"key_points":["k", "K"]} y)", Summary{"", "", {"k"}, {}, {}}},
      // An object with only people is no span; the lenient reading takes it.
      {R"({"headline":"","people":["Ann"]})", Summary{"", "", {}, {"Ann"}, {}}},
      {R"("people": ["-"])", Summary{}},
      {R"({"headline": "Broken, "summary": "S" )", Summary{"Broken,", "S", {}, {}, {}}},
      {"no braces and no keys", std::nullopt},
      {R"({"headline":"  "})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_summary_output(c.output);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << c.output;
      EXPECT_EQ(*parsed, *c.expected) << c.output;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.output;
      EXPECT_EQ(parsed.error(), "bad_output");
    }
  }
}

}  // namespace
}  // namespace zaltrin::summarize
