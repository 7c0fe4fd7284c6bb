/*
 * Checks the small helpers for recognised text and numbers with tables of input and expected
 * result: seconds to milliseconds, joining words, strict number parsing and the three-way run
 * outcome. The tables fix the edges, such as not-a-number, overflow, punctuation and half-valid
 * numbers.
 */
#include "asr/asr_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zaltrin::asr {
namespace {

constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();

TEST(AsrTypes, SecondsToMilliseconds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 1.9999 s is 1999.9 ms, which truncates to 1999 and rounds to 2000. Halves round away from
  // zero, so 0.5 ms gives 1 and -0.5 ms gives -1. Results beyond int64 stop at its limits: 1e17 s
  // would be 1e20 ms, above the maximum of about 9.2e18. Not-a-number becomes 0.
  const std::tuple<double, int64_t, int64_t> cases[] = {
      // seconds, truncated, rounded
      {0.031, 31, 31}, {2.54, 2540, 2540}, {1.9999, 1999, 2000}, {-1.9999, -1999, -2000},
      {0.0005, 0, 1},  {-0.0005, 0, -1},   {0.0015, 1, 2},       {nan, 0, 0},
      {inf, MAX, MAX}, {-inf, MIN, MIN},   {1e17, MAX, MAX},     {-1e17, MIN, MIN},
  };
  for (const auto& [seconds, truncated, rounded] : cases) {
    EXPECT_EQ(seconds_to_ms_truncated(seconds), truncated) << seconds;
    EXPECT_EQ(seconds_to_ms_rounded(seconds), rounded) << seconds;
  }
}

TEST(AsrTypes, AppendWord) {
  // A space is put between the two unless the text is empty or the word begins with closing
  // punctuation. The first character decides: a closing quote followed by x is attached, while an
  // opening bracket or opening quote keeps its space.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"", "Привет", "Привет"},   {"Привет", ",", "Привет,"},    {"a", "b", "a b"},  {"a", "...", "a..."},
      {"a", "\u2026", "a\u2026"}, {"a", "\u00bbx", "a\u00bbx"},  {"a", ")", "a)"},   {"a", "%", "a%"},
      {"a", "(b", "a (b"},        {"a", "\u00abb", "a \u00abb"}, {"a", "!?", "a!?"}, {"a", ";:", "a;:"},
  };
  for (const auto& [text, word, joined] : cases) {
    std::string growing = text;
    append_word(growing, word);
    EXPECT_EQ(growing, joined) << text << " + " << word;
  }
}

TEST(AsrTypes, ParseNumbers) {
  EXPECT_EQ(parse_f32("45"), 45.0f);
  EXPECT_EQ(parse_f32("+45.5"), 45.5f);
  EXPECT_EQ(parse_f32("-3"), -3.0f);
  EXPECT_EQ(parse_f32(".5"), 0.5f);
  EXPECT_EQ(parse_f32("5."), 5.0f);
  EXPECT_EQ(parse_f32("1e2"), 100.0f);
  // Too large for a float is infinity, not a parse failure.
  EXPECT_EQ(parse_f32("1e60"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f32("inf"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f64("-Infinity"), -std::numeric_limits<double>::infinity());
  // Not-a-number is unequal to itself, so comparing with EXPECT_EQ would fail even on the right
  // result.
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
  EXPECT_EQ(parse_f64("0.031"), 0.031);
  for (const auto* bad :
       {"", " 1", "1 ", "45 %", "--1", "+-1", "1e", ".", "e5", "0x10", "1,5", "abc", "nan(1)"}) {
    EXPECT_EQ(parse_f64(bad), std::nullopt) << bad;
    EXPECT_EQ(parse_f32(bad), std::nullopt) << bad;
  }
}

TEST(AsrTypes, RunOutcomeKeepsItsKind) {
  RunOutcome<std::string> done(std::string("text"));
  EXPECT_TRUE(done.is_completed());
  EXPECT_EQ(done.value(), "text");
  RunOutcome<std::string> failure = failed("bad");
  EXPECT_TRUE(failure.is_failed());
  EXPECT_EQ(failure.error(), "bad");
  RunOutcome<std::string> canceled = Canceled{};
  EXPECT_TRUE(canceled.is_canceled());
  // A canceled run must not also count as failed, or a stop by the user would be shown as an
  // error.
  EXPECT_FALSE(canceled.is_failed());
}

}  // namespace
}  // namespace zaltrin::asr
