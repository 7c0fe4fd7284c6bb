#include <gtest/gtest.h>
#include <unicode/uchar.h>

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

TEST(UnicodeText, SplitsAtWhiteSpace) {
  using Fields = std::vector<std::string_view>;
  EXPECT_EQ(split_whitespace("  0.031 --\t2.540   speaker_00 \n"),
            (Fields{"0.031", "--", "2.540", "speaker_00"}));
  EXPECT_EQ(split_whitespace("a\u00a0b\u3000c"), (Fields{"a", "b", "c"}));
  EXPECT_EQ(split_whitespace(" \t "), Fields{});
  EXPECT_EQ(split_whitespace("да нет"), (Fields{"да", "нет"}));
}

TEST(UnicodeText, WhiteSpaceIsIcusWhiteSpaceProperty) {
  for (char32_t c = 0; c < 0x3100; ++c) {
    EXPECT_EQ(is_white_space(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE))
        << static_cast<uint32_t>(c);
  }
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

TEST(UnicodeText, CountsAndCutsCharacters) {
  EXPECT_EQ(trim_end_unicode("  a b \n\xC2\xA0"), "  a b");
  EXPECT_EQ(char_count("aяё€😀"), 5u);
  EXPECT_EQ(first_chars("aяё€😀", 3), "aяё");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("ab", 0), "");
  size_t pos = 0;
  EXPECT_EQ(next_char("я\xFFx", pos), U'я');
  EXPECT_EQ(next_char("я\xFFx", pos), U'\uFFFD');
  EXPECT_EQ(pos, 3u);
}

// A start of at most n bytes ends between two user-perceived characters: never inside a UTF-8 sequence,
// nor between a letter and its combining mark, nor inside a flag or a joined emoji.
TEST(UnicodeText, CutsWithinBytesBetweenCharacters) {
  EXPECT_EQ(prefix_within_bytes("abc", 5), "abc");
  EXPECT_EQ(prefix_within_bytes("abc", 3), "abc");
  EXPECT_EQ(prefix_within_bytes("abc", 2), "ab");
  EXPECT_EQ(prefix_within_bytes("abc", 0), "");
  EXPECT_EQ(prefix_within_bytes("яяя", 5), "яя");  // two bytes each: not half a letter
  EXPECT_EQ(prefix_within_bytes("яяя", 1), "");
  EXPECT_EQ(prefix_within_bytes("яяя", 4), "яя");
  EXPECT_EQ(prefix_within_bytes("aяя", 4), "aя");
  EXPECT_EQ(prefix_within_bytes("a€b", 3), "a");
  const std::string e_acute = "e\u0301";  // e with a combining acute accent: 3 bytes
  EXPECT_EQ(prefix_within_bytes(e_acute + e_acute, 5), e_acute);
  EXPECT_EQ(prefix_within_bytes(e_acute + e_acute, 2), "");
  const std::string flag = "\U0001F1F7\U0001F1FA";  // two regional indicators, 8 bytes
  EXPECT_EQ(prefix_within_bytes("x" + flag, 8), "x");
  const std::string family = "\U0001F469\u200D\U0001F467";  // woman ZWJ girl, 11 bytes
  EXPECT_EQ(prefix_within_bytes(family + "!", 10), "");
  EXPECT_EQ(prefix_within_bytes(family + "!", 11), family);
}

// Decodes the pieces one after another.
std::string decode_pieces(std::initializer_list<std::string_view> pieces) {
  Utf8LossyDecoder decoder;
  std::string out;
  for (auto piece : pieces) decoder.feed(piece, out);
  decoder.finish(out);
  return out;
}

TEST(UnicodeText, LossyDecodingReplacesEachIllFormedPartOnceAndJoinsCutCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(decode_pieces({"ok \xFF end"}), "ok " + fffd + " end");
  EXPECT_EQ(decode_pieces({"\xE2\x82x"}), fffd + "x");             // a cut sequence is one replacement
  EXPECT_EQ(decode_pieces({"\xF0\x80\x80"}), fffd + fffd + fffd);  // not a possible start: each byte
  EXPECT_EQ(decode_pieces({"\xED\xA0\x80"}), fffd + fffd + fffd);  // a surrogate
  EXPECT_EQ(decode_pieces({"a\xD1", "\x8F", "b"}), "aяb");         // a character cut between two reads
  EXPECT_EQ(decode_pieces({"\xF0\x9F", "\x98", "\x80!"}), "😀!");
  EXPECT_EQ(decode_pieces({"a\xE2\x82"}), "a" + fffd);  // cut at the very end
  EXPECT_EQ(decode_pieces({"\xF5", "a"}), fffd + "a");
  EXPECT_EQ(decode_pieces({"\xD1", "x"}), fffd + "x");
}

}  // namespace
}  // namespace zaltrin::util
