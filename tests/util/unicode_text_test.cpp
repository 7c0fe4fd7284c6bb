#include <gtest/gtest.h>

#include "util/unicode_text.h"

namespace zaltrin::util {
namespace {

TEST(UnicodeText, TrimsWhiteSpacePropertyOnly) {
  EXPECT_EQ(trim_unicode(" \t\r\n a b \n"), "a b");
  EXPECT_EQ(trim_unicode("\xC2\xA0"
                         "x"
                         "\xE3\x80\x80"),
            "x");  // no-break space, ideographic space
  EXPECT_EQ(trim_unicode("\xE2\x80\x8B"
                         "x"),
            "\xE2\x80\x8B"
            "x");  // zero width space is not White_Space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode(""), "");
  EXPECT_EQ(trim_unicode(" \xFF "), "\xFF");
}

TEST(UnicodeText, LowerCasesFullyAndChecksUtf8) {
  EXPECT_EQ(to_lower_unicode("EN"), "en");
  EXPECT_EQ(to_lower_unicode("ЗАПИСИ"), "записи");
  EXPECT_EQ(to_lower_unicode("ΟΔΟΣ"), "οδο\xCF\x82");  // final sigma
  EXPECT_TRUE(is_valid_utf8("Мария"));
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_FALSE(is_valid_utf8("\xC3\x28"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
}

}  // namespace
}  // namespace zaltrin::util
