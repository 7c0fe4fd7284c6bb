/*
 * Checks the reader of stored segments from both sides: text made by segments_to_text must come
 * back unchanged, hand-written JSON shows which other forms are taken, and a table of bad input
 * fixes the exact messages. parse_segments returns either the segments or one error string, which
 * names the line and column of the trouble. Each test parses its own strings, with no shared
 * state.
 */
#include <gtest/gtest.h>

#include <string>

#include "search/segments_reader.h"

namespace zaltrin::search {
namespace {

using storage::Segment;

TEST(ParseSegments, ReadsWhatTheWriterStores) {
  // The first text needs escapes for quote, backslash and newline. The second segment has negative
  // times and ends before it starts: the reader checks the range of a time, not the order of the
  // two.
  const std::vector<Segment> segments = {
      {0, 1500, "Привет, \"мир\"\\\n", "speaker_00"},
      {-5, -9, "", std::nullopt},
      {INT64_MIN, INT64_MAX, "x", "Анна"},
  };
  // Goes through the writer's own function, so a change of the stored form on one side alone fails
  // here.
  auto parsed = parse_segments(storage::segments_to_text(segments));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, segments);

  auto empty = parse_segments(" \t\r\n[ ]\n ");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(ParseSegments, AcceptsTheOptionalAndTheShortForms) {
  // Missing speaker, unknown keys with any value (also repeated, also deep), keys in any order, and the
  // four-element array form.
  const std::string text = R"([
    {"text": "a", "endMs": 2, "startMs": 1},
    {"startMs": 3, "endMs": 4, "text": "b", "speaker": null, "confidence": 0.93,
     "words": [{"w": 1, "w": 2e999}], "words": null},
    [5, 6, "c", "speaker_01"],
    [7, 8, "d", null]
  ])";
  // An unknown key may repeat, unlike text or speaker. Its value must be valid JSON but is not
  // converted, so 2e999, beyond the range of a double, is accepted.
  auto parsed = parse_segments(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, (std::vector<Segment>{{1, 2, "a", std::nullopt},
                                           {3, 4, "b", std::nullopt},
                                           {5, 6, "c", "speaker_01"},
                                           {7, 8, "d", std::nullopt}}));
}

TEST(ParseSegments, RefusesAnythingElseWithLineAndColumn) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Columns count from 1. A wrong type or a duplicate key is reported at the first character of
  // the value, a missing field just past the closing brace: in [{"text":"a"}] the brace is column
  // 13, so the message says 14.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"startMs":1})", "invalid type: map, expected a sequence at line 1 column 1"},
      {R"([{"startMs":1,"endMs":2,"text":"a","text":"b"}])", "duplicate field `text` at line 1 column 43"},
      {R"([{"startMs":1,"endMs":2,"speaker":null,"speaker":"x","text":"a"}])",
       "duplicate field `speaker` at line 1 column 50"},
      {R"([{"text":"a"}])", "missing field `startMs` at line 1 column 14"},
      {R"([{"startMs":1,"text":"a"}])", "missing field `endMs` at line 1 column 26"},
      {R"([{"startMs":1,"endMs":2}])", "missing field `text` at line 1 column 25"},
      {R"([{"startMs":null,"endMs":2,"text":"a"}])", "invalid type: null, expected i64 at line 1 column 13"},
      {R"([{"startMs":1,"endMs":2,"text":null}])",
       "invalid type: null, expected a string at line 1 column 32"},
      {R"([{"startMs":1.5,"endMs":2,"text":"a"}])",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 13"},
      {R"([{"startMs":1e3,"endMs":2,"text":"a"}])",
       "invalid type: floating point `1e3`, expected i64 at line 1 column 13"},
      {R"([{"startMs":"1","endMs":2,"text":"a"}])", "invalid type: string, expected i64 at line 1 column 13"},
      {R"([{"startMs":9223372036854775808,"endMs":2,"text":"a"}])",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 13"},
      {R"([{"startMs":1,"endMs":2,"text":"a","speaker":5}])",
       "invalid type: integer `5`, expected a string at line 1 column 46"},
      {R"([{"startMs":1,"endMs":2,"text":"a"}] abc)", "trailing characters at line 1 column 38"},
      {R"([{"startMs":1,"endMs":2,"text":"a"},])", "trailing comma at line 1 column 37"},
      {R"([[1,2,"a"]])", "invalid length 3, expected struct Segment with 4 elements at line 1 column 11"},
      {R"([[1,2,"a",null,5]])", "trailing characters at line 1 column 16"},
      {R"(["a"])", "invalid type: string, expected struct Segment at line 1 column 2"},
      {R"([null])", "invalid type: null, expected struct Segment at line 1 column 2"},
      {R"([7])", "invalid type: integer `7`, expected struct Segment at line 1 column 2"},
      {R"([{"startMs":1,"endMs":2,"text":"a","x":nul}])", "expected value at line 1 column 40"},
      {"[{\"startMs\":1,\"endMs\":2,\n\"text\":\"a\xff\"}]",
       "invalid unicode code point at line 2 column 10"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_segments(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

TEST(ParseSegments, NestingIsLimitedAlsoInsideSkippedValues) {
  // The array and the segment object are two levels; 126 more fit, 127 do not.
  auto nested = [](int depth) {
    // The depth counts only the brackets inside x; at 126 the whole text is 128 levels deep.
    return R"([{"startMs":1,"endMs":2,"text":"a","x":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}]";
  };
  EXPECT_TRUE(parse_segments(nested(126)).has_value());
  auto deep = parse_segments(nested(127));
  ASSERT_FALSE(deep.has_value());
  // Only the start of the message is compared, without the column.
  EXPECT_TRUE(deep.error().starts_with("recursion limit exceeded at line 1")) << deep.error();
}

}  // namespace
}  // namespace zaltrin::search
