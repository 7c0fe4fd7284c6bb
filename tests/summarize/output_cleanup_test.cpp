/*
 * Checks the steps that turn raw model output into a Summary: cutting away echo and statistics,
 * reading fields from broken JSON, removing repeats and laying out the text. Tables of inputs and
 * expected results cover the single steps. parse_summary_output is also compared with a slow
 * reference search on thousands of random answers from AnswerMaker, and counters make sure that
 * those answers take the different ways through the parser.
 */
#include "summarize/output_cleanup.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "summarize/summary.h"
#include "util/unicode_text.h"

namespace zaltrin::summarize {
namespace {

using Items = std::vector<std::string>;

struct TextCase {
  std::string input;
  std::string expected;
};

// The answer starts after the last end marker or "(truncated)", whichever comes later, and stops
// at the statistics, at a line holding just ">" or at a line that begins with "Exiting...". An
// indented "Exiting..." is part of the answer. Blank lines inside the answer stay, while spaces at
// line ends go.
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

// A number opens an item if it has one or two digits, follows white space or the start, and is
// followed by "." or ")" and a capital letter. So "2024." and "100." stay in the line, as do "1.5"
// and "2. отправить". The break before an item is made exactly one blank line: four newlines
// shrink to two, and an item at the very start gets none.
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

// The first "]" ends the list even inside a string, so ["x]y", "z"] leaves an unclosed item and
// yields nothing. Unlike the string reader, this one does not know \r: the backslash is dropped
// and the "r" stays.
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

// Items are compared trimmed and without regard to case, but the kept one is not changed: " Срок
// " keeps its spaces. Punctuation counts, so "срок!" is a different item.
TEST(DedupeItems, DropsBlankAndRepeatedItemsKeepingTheFirst) {
  const std::pair<Items, Items> cases[] = {
      {{"Budget", " budget ", ""}, {"Budget"}},
      {{" Срок  ", "СРОК", "срок!"}, {" Срок  ", "срок!"}},
      {{"\t", "a", "b", "A"}, {"a", "b"}},
  };
  // Copied out of the const table, because dedupe_items changes the list in place.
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
  // A name whose words all occur in another one gives way to the longer name, whatever the case or
  // word order. In the last row "Al Bo" replaces "Bo" in its place and the merging stops there, so
  // "Al" remains.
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

  // Paragraphs get two sentences each: five sentences become 2 + 2 + 1. A dot before a small
  // letter ends no sentence; if "e.g." counted, that row would have three sentences and be split.
  // Text that already has a blank line is only trimmed.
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
    // Normalizing leaves the headline alone, spaces included.
    EXPECT_EQ(summary.headline, " H ");
  }
}

TEST(ParseSummaryOutput, TriesSpansFromTheLastBraceThenReadsLeniently) {
  struct Case {
    std::string output;
    std::optional<Summary> expected;  // none: bad_output
  };
  // The last "{" is tried first, so "second" wins over "first", and a span that cannot be read,
  // such as {bad}, is passed over. The row with people ["-"] succeeds with an empty Summary: the
  // lenient reader found something, and normalizing removed it afterwards.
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

// ---- the span search against the search it replaced ------------------------------------------------

struct ReferenceParse {
  // The result together with the way it was reached; the two flags feed the counters of the
  // comparison test.
  std::expected<Summary, std::string> result;
  bool from_span = false;
  bool after_unread_spans = false;  // a span that did not read came before the accepted one
};

// The search as first written: every "{" with every later "}", the last of each first, each span read
// whole; then the lenient readers. The reference the one-pass search must agree with exactly.
ReferenceParse parse_trying_every_span(std::string_view raw) {
  std::vector<size_t> opens, closes;
  // Braces inside strings are collected too, since nothing here knows where a string begins.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '{') opens.push_back(i);
    if (raw[i] == '}') closes.push_back(i);
  }
  bool unread = false;
  for (auto open = opens.rbegin(); open != opens.rend(); ++open) {
    // Positions are stored in rising order and walked backwards, so the first "}" that lies before
    // the "{" ends the loop: those after it lie earlier still.
    for (auto close = closes.rbegin(); close != closes.rend() && *close > *open; ++close) {
      auto summary = deserialize_summary(raw.substr(*open, *close - *open + 1));
      if (!summary) {
        unread = true;
        continue;
      }
      // Normalizing comes before the check because it drops blank key points; a span holding
      // nothing else must not be accepted.
      normalize_summary(*summary);
      if (!util::trim_unicode(summary->headline).empty() || !util::trim_unicode(summary->summary).empty() ||
          !summary->key_points.empty())
        return {std::move(*summary), true, unread};
    }
  }
  Summary lenient{extract_string_field(raw, "headline").value_or(""),
                  extract_string_field(raw, "summary").value_or(""), extract_list_field(raw, "key_points"),
                  extract_list_field(raw, "people"), extract_list_field(raw, "follow_ups")};
  // Here the check comes before normalizing, the other way round than for spans, so an answer with
  // just a "-" among its people is not bad output.
  if (lenient == Summary{}) return {std::unexpected(std::string(BAD_OUTPUT))};
  normalize_summary(lenient);
  return {lenient};
}

// Model answers gone wrong: pieces of JSON and prose in random order, whole answers cut or spliced, braces
// and quotes inside strings, escapes good and bad, control characters and invalid UTF-8.
class AnswerMaker {
 public:
  // Joins up to 23 pieces, about one in four of them a whole object. One answer in three then
  // loses one to three bytes at a random place, which can split a multi-byte character.
  std::string answer() {
    std::string out;
    const int pieces = pick(24);
    for (int i = 0; i < pieces; ++i) out += pick(4) == 0 ? object(0) : fragment();
    if (pick(3) == 0 && !out.empty()) out.erase(pick(static_cast<int>(out.size())), 1 + pick(3));
    return out;
  }

 private:
  using Pieces = std::vector<std::string>;

  // Gives 0 to n - 1, so n must be at least 1; answer() tests for an empty string before it picks
  // a position in it.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // A piece of structure (twice as often as the others), a key, a value or an escape.
  std::string fragment() {
    static const Pieces structure = {"{", "}", "{", "}", "\"",   "\\", "\\\"", "\\\\", ":",
                                     ",", "[", "]", " ", "\n\t", "a",  "Ж",    "7"};
    static const Pieces keys = {
        "\"headline\":", "\"summary\":", "\"key_points\":", "\"people\":", "\"follow_ups\":", "\"other\":"};
    static const Pieces values = {"\"H\"",  "\"Ann\"", "\"\"",  "[\"k\"]",    "[]",         "null", "true",
                                  "-1.5e3", "\"{\"",   "\"}\"", "\"a\\\"}\"", "more {bad}", "} {"};
    static const Pieces escapes = {"\\u0041", "\\ud83d\\ude00", "\\x", "\\u12", "\x01", "\xff"};
    static const Pieces* const kinds[] = {&structure, &structure, &keys, &values, &escapes};
    const Pieces& kind = *kinds[pick(5)];
    return kind[pick(static_cast<int>(kind.size()))];
  }

  // A JSON string: plain, or with braces, quotes and escapes inside.
  std::string text() {
    static const Pieces plain = {"", " ", "-", "Иван Петров", "One. Two. Three."};
    // These are already escaped as JSON, so text() only has to add the outer quotes.
    static const Pieces tricky = {"{", "}", "}{", "\\u007b", "a\\\"b", "a\\tb\\nc", "{\\\"x\\\":1}"};
    const Pieces& kind = pick(2) ? plain : tricky;
    return "\"" + kind[pick(static_cast<int>(kind.size()))] + "\"";
  }

  std::string value(int depth) {
    // Below depth 3 two of the five choices nest another object; at depth 3 just the first three
    // are left, which ends the recursion.
    switch (pick(depth < 3 ? 5 : 3)) {
      case 0:
        return text();
      case 1: {
        std::string list = "[";
        for (int i = pick(4); i > 0; --i) list += text() + (i > 1 ? "," : "");
        return list + "]";
      }
      case 2:
        return pick(2) ? "null" : "12";
      default:
        return object(depth + 1);
    }
  }

  // Writes up to three members, possibly with the same key twice. About one separating comma in
  // eight and one closing brace in ten is left out, so that many objects are nearly valid.
  std::string object(int depth) {
    static const char* const keys[] = {"headline", "summary", "key_points", "people", "follow_ups", "x"};
    std::string out = pick(2) ? "{" : "{ ";
    for (int i = pick(4); i > 0; --i) {
      out += "\"" + std::string(keys[pick(std::size(keys))]) + "\":" + value(depth);
      if (i > 1) out += pick(8) ? "," : "";
    }
    return out + (pick(10) ? "}" : "");
  }

  // The fixed seed gives the same sequence in each run, so a failing answer can be reproduced.
  std::mt19937 random_{20240613};
};

std::string shown(const std::expected<Summary, std::string>& parsed) {
  return parsed ? serialize_summary(*parsed) : parsed.error();
}

std::string escaped(const std::string& text) {
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up print as two hex digits: "Ж" becomes
  // \xd0\x96.
  for (const unsigned char c : text)
    out += c < 0x20 || c >= 0x7f ? fmt::format("\\x{:02x}", c) : std::string(1, c);
  return out;
}

// The one-pass search chooses what trying every span chose, for every answer.
TEST(ParseSummaryOutput, ChoosesAsTryingEverySpanDid) {
  AnswerMaker maker;
  // Counts accepted spans, accepted spans that came after an unreadable one, and lenient readings.
  // If a change to the generator made one of these rare, the comparison would still pass but prove
  // little, so each has a minimum.
  size_t spans = 0, after_unread = 0, lenient = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string answer = maker.answer();
    const ReferenceParse reference = parse_trying_every_span(answer);
    const auto parsed = parse_summary_output(answer);
    ASSERT_EQ(parsed, reference.result)
        << escaped(answer) << "\none pass: " << shown(parsed) << "\nevery span: " << shown(reference.result);
    spans += reference.from_span;
    after_unread += reference.after_unread_spans;
    lenient += !reference.from_span && reference.result.has_value();
  }
  // The answers reach every way out.
  EXPECT_GT(spans, 2000u);
  EXPECT_GT(after_unread, 2000u);
  EXPECT_GT(lenient, 2000u);
}

}  // namespace
}  // namespace zaltrin::summarize
