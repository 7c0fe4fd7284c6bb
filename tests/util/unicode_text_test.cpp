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

TEST(UnicodeText, SplitsAtWhiteSpaceAndReadsCharacters) {
  using Fields = std::vector<std::string_view>;
  EXPECT_EQ(split_whitespace("  0.031 --\t2.540   speaker_00 \n"),
            (Fields{"0.031", "--", "2.540", "speaker_00"}));
  EXPECT_EQ(split_whitespace("a\u00a0b\u3000c"), (Fields{"a", "b", "c"}));
  EXPECT_EQ(split_whitespace(" \t "), Fields{});
  EXPECT_EQ(split_whitespace("да нет"), (Fields{"да", "нет"}));

  const std::string_view text = "aж\xFF\U0001F600";
  EXPECT_EQ(utf8_char_at(text, 0).value, U'a');
  EXPECT_EQ(utf8_char_at(text, 1).value, U'ж');
  EXPECT_EQ(utf8_char_at(text, 1).end, 3u);
  EXPECT_EQ(utf8_char_at(text, 3).value, U'\uFFFD');  // ill-formed: one replacement character
  EXPECT_EQ(utf8_char_at(text, 3).end, 4u);
  EXPECT_EQ(utf8_char_at(text, 4).value, U'\U0001F600');
  EXPECT_EQ(utf8_char_at(text, 4).end, 8u);
  EXPECT_EQ(utf8_char_at("\xE2\x80", 0).end, 2u);  // a cut sequence: its bytes, not past the text
  EXPECT_EQ(utf8_char_count("жё a\U0001F600"), 5u);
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
