#include <gtest/gtest.h>

#include "util/trim.h"

namespace zaltrin::util {
namespace {

TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u00a0\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000a b\u3000\u00a0 ", "a b"},
      {"\u200bword\u200b", "\u200bword\u200b"},  // zero-width space is not white space
      {"слово\u00a0", "слово"},
      {"\xc2", "\xc2"},    // a cut sequence is kept
      {"x\x85", "x\x85"},  // a stray continuation byte is not U+0085
  };
  for (const auto& c : cases) EXPECT_EQ(trim_whitespace(c.text), c.expected) << c.text;
  EXPECT_EQ(trim_whitespace_start("  a  "), "a  ");
  EXPECT_EQ(trim_whitespace_end("  a  "), "  a");
}

}  // namespace
}  // namespace zaltrin::util
