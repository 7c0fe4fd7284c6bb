/*
 * Checks strict JSON reading in two forms: parse_json_strict gives back a whole document or an
 * error text, and JsonReader is stepped through value by value by its caller. The error texts
 * compared in full here end with a line and column counted from 1. Values already parsed go
 * through the json_to functions, which judge the stored type and have no position to report.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "util/json_reader.h"

namespace zaltrin::util {
namespace {

TEST(StrictJson, AcceptsOrdinaryJsonAndKeepsKeyOrder) {
  auto value = parse_json_strict(" {\"b\":1,\"a\":[true,null,\"\\u041f\\ud83d\\ude00\"],\"c\":-2.5e1} \n");
  ASSERT_TRUE(value.has_value()) << value.error();
  // The surrogate pair comes out as one character, and -2.5e1 stays floating point, so it is
  // dumped as -25.0 and not -25.
  EXPECT_EQ(value->dump(), "{\"b\":1,\"a\":[true,null,\"П😀\"],\"c\":-25.0}");
}

TEST(StrictJson, RejectsWhatAPermissiveParserLetsThrough) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The column is that of the character where reading stopped. For a repeated key this is the one
  // after its closing quote: the second "a" of the first case fills columns 8 to 10, so 11 is
  // reported. In [01] the 0 is already a whole number, so the 1 in column 3 stands where a
  // separator must be.
  const Case cases[] = {
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 11"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\n  nul]", "expected value at line 2 column 3"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto value = parse_json_strict(c.text);
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error(), c.message) << c.text;
  }
}

TEST(StrictJson, NestingIsLimited) {
  // 128 levels are the most that is accepted. The brackets are balanced, so depth is the only
  // ground for refusing the 129 below.
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_TRUE(parse_json_strict(deep).has_value());
  std::string deeper(129, '[');
  deeper += std::string(129, ']');
  auto value = parse_json_strict(deeper);
  ASSERT_FALSE(value.has_value());
  EXPECT_TRUE(value.error().starts_with("recursion limit exceeded")) << value.error();
}

// {"k0000000":0,"k0000001":1,...} of `count` keys, the last value given by `last`.
std::string object_of_keys(size_t count, const std::string& last = "") {
  std::string text = "{";
  // Padding to seven digits makes each key eight characters long for counts up to 10,000,000; the
  // column and key arithmetic below relies on it.
  for (size_t i = 0; i < count; ++i) text += fmt::format("{}\"k{:07}\":{}", i ? "," : "", i, i);
  // The text of `last` goes in as it stands, so it must bring its own leading comma.
  return text + last + "}";
}

// Nothing here is timed (bench/json_reader measures the reader). A reader whose repeated-key check or
// member insertion looks through the keys seen so far took 13-19 s for 80,000 keys, four times that for
// twice the keys: it needs many minutes for each object here, so the test ends only by its time limit.
// Read in linear time, each takes a fraction of a second.
TEST(StrictJson, AnObjectOfManyKeysKeepsItsOrderAndRefusesARepeatFirstOrLast) {
  constexpr size_t KEYS = 400'000;
  auto value = parse_json_strict(object_of_keys(KEYS));
  ASSERT_TRUE(value.has_value()) << value.error();
  ASSERT_EQ(value->size(), KEYS);
  size_t at = 0;
  for (const auto& [key, member] : value->items()) {
    ASSERT_EQ(key, fmt::format("k{:07}", at)) << at;
    ASSERT_EQ(member, at) << at;
    ++at;
  }

  // The first key given again at the end, and the last key given twice in a row.
  const std::string first_again = object_of_keys(KEYS, ",\"k0000000\":0");
  const std::string last_twice = object_of_keys(KEYS, fmt::format(",\"k{:07}\":0", KEYS - 1));
  for (const auto& text : {first_again, last_twice}) {
    auto refused = parse_json_strict(text);
    ASSERT_FALSE(refused.has_value());
    // The text ends with :0} after the repeated key, so the colon is third from the end, which is
    // column size - 2 counted from 1.
    const size_t column = text.size() - 2;  // just after the repeated key
    // The last comma followed by a quote opens the repeated key; adding 2 steps over both
    // characters.
    const std::string key = text.substr(text.rfind(",\"") + 2, 8);
    EXPECT_EQ(refused.error(), fmt::format("duplicate field `{}` at line 1 column {}", key, column));
  }
}

TEST(StrictJson, InvalidUtf8IsRefused) {
  EXPECT_FALSE(parse_json_strict("\"\xff\"").has_value());
  EXPECT_FALSE(parse_json_strict("\"\xc0\xaf\"").has_value());  // overlong '/'
}

TEST(StrictJsonReader, IntegersAreExact) {
  struct Case {
    const char* text;
    bool ok;
    const char* message;
  };
  // A fraction or an exponent makes a number floating point whatever its value, so 1e3 is refused
  // although it equals 1000. The message quotes the number as it was written.
  const Case cases[] = {
      {"4294967295", true, ""},
      {"4294967296", false, "invalid value: integer `4294967296`, expected u32 at line 1 column 1"},
      {"-1", false, "invalid value: integer `-1`, expected u32 at line 1 column 1"},
      {"2.5", false, "invalid type: floating point `2.5`, expected u32 at line 1 column 1"},
      {"1e3", false, "invalid type: floating point `1e3`, expected u32 at line 1 column 1"},
      {"\"5\"", false, "invalid type: string, expected u32 at line 1 column 1"},
      {"null", false, "invalid type: null, expected u32 at line 1 column 1"},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    auto value = reader.read_u32();
    EXPECT_EQ(value.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(value.error(), c.message) << c.text;
    }
  }
  // This is 2^63, one more than int64_t can hold.
  JsonReader big("9223372036854775808");
  EXPECT_FALSE(big.read_i64().has_value());
}

TEST(StrictJsonReader, WalksAnObjectFieldByField) {
  JsonReader reader(R"({"x": 1, "skip": {"deep": [1, 2]}, "y": "t"})");
  ASSERT_TRUE(reader.begin_object().has_value());
  int64_t x = 0;
  std::string y;
  // The result of next_key has two layers: the outer one is empty on an error, the inner one at
  // the end of the object. Each branch takes the value of its key before next_key is called again,
  // unwanted values included.
  while (true) {
    auto key = reader.next_key();
    ASSERT_TRUE(key.has_value()) << key.error();
    if (!*key) break;
    if (**key == "x")
      x = *reader.read_i64();
    else if (**key == "y")
      y = *reader.read_string();
    else
      ASSERT_TRUE(reader.skip_value().has_value());
  }
  EXPECT_TRUE(reader.finish().has_value());
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, "t");
}

TEST(StrictJsonReader, IgnoredValuesAreCheckedForSyntaxAndDepthOnly) {
  // An object walked with Keys::Any lets a key repeat; ignore_value lets repeats and huge numbers pass
  // inside the value it skips.
  JsonReader reader(R"({"k": 1, "k": {"a": 1, "a": [1e999, 18446744073709551616]}})");
  ASSERT_TRUE(reader.begin_object(JsonReader::Keys::Any).has_value());
  int keys = 0;
  while (true) {
    auto key = reader.next_key();
    ASSERT_TRUE(key.has_value()) << key.error();
    if (!*key) break;
    ++keys;
    auto skipped = reader.ignore_value();
    ASSERT_TRUE(skipped.has_value()) << skipped.error();
  }
  EXPECT_EQ(keys, 2);
  EXPECT_TRUE(reader.finish().has_value());

  struct Case {
    // Owns its text, since the nested case is built at run time and a pointer into that temporary
    // would dangle.
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    JsonReader bad(c.text);
    auto skipped = bad.ignore_value();
    ASSERT_FALSE(skipped.has_value()) << c.text;
    EXPECT_EQ(skipped.error(), c.message) << c.text;
  }
}

TEST(ParsedJson, TypedAccessIsExact) {
  EXPECT_EQ(*json_to_u32(Json(7)), 7u);
  EXPECT_FALSE(json_to_u32(Json(-1)).has_value());
  // The stored type decides, not the value: 2.0 is refused although it is whole.
  EXPECT_FALSE(json_to_u32(Json(2.0)).has_value());
  EXPECT_FALSE(json_to_u32(Json("5")).has_value());
  EXPECT_FALSE(json_to_bool(Json(1)).has_value());
  EXPECT_EQ(json_to_string(Json(nullptr)).error(), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace zaltrin::util
