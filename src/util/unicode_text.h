#pragma once
// Small Unicode text helpers over UTF-8 strings (ICU underneath).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::util {

// The length of the UTF-8 sequence that this lead byte begins: 2 to 4 for lead bytes, 1 for ASCII and
// for bytes that begin no sequence. It does not check the bytes that follow.
inline size_t utf8_lead_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  return (lead >> 3) == 0x1e ? 4 : 1;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD (one for each maximal subpart, as the
// Unicode standard recommends).
std::string utf8_lossy(std::string_view text);

// The text without leading and trailing characters of the Unicode White_Space property (blank, tab,
// line breaks, no-break space, ideographic space, ...). Ill-formed UTF-8 is left as it is.
std::string_view trim_unicode(std::string_view text);

// Full Unicode lower-casing without a locale (final sigma included).
std::string to_lower_unicode(std::string_view text);

// The text without trailing White_Space characters.
std::string_view trim_end_unicode(std::string_view text);

// The character at pos, advancing pos past it; an ill-formed sequence gives U+FFFD and is passed over
// as one (its maximal subpart).
char32_t next_char(std::string_view text, size_t& pos);

// Whether the character has the White_Space property.
bool is_white_space(char32_t c);

// Steps pos past the character at pos (an ill-formed sequence as one) and tells whether it has the
// White_Space property. ASCII, and the two-byte characters from U+00C0 on, which hold no white space, are
// told without decoding.
inline bool next_is_white_space(std::string_view text, size_t& pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {
    ++pos;
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
  }
  if (byte >= 0xc3 && byte < 0xe0 && pos + 1 < text.size() &&
      (static_cast<unsigned char>(text[pos + 1]) & 0xc0) == 0x80) {
    pos += 2;
    return false;
  }
  return is_white_space(next_char(text, pos));
}

// Whether the character is a letter (Alphabetic property) or a number (categories Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// The fields of a text separated by runs of White_Space characters, empty fields dropped.
std::vector<std::string_view> split_whitespace(std::string_view text);
// The same into `fields` (emptied first), whose room is kept from call to call.
void split_whitespace(std::string_view text, std::vector<std::string_view>& fields);

// The number of characters (scalar values) of well-formed UTF-8: its bytes that are not continuation bytes.
size_t char_count(std::string_view text);

// The text up to its n-th character (all of it when it has fewer).
std::string_view first_chars(std::string_view text, size_t n);

// The longest start of the text of at most max_bytes bytes that ends between two user-perceived
// characters (grapheme clusters by ICU's rules): never inside a UTF-8 sequence, nor between a letter and
// its combining marks, nor inside an emoji sequence. The whole text when it is short enough.
std::string_view prefix_within_bytes(std::string_view text, size_t max_bytes);

// Decodes UTF-8 that arrives in pieces (pipe reads): each ill-formed sequence becomes one U+FFFD (its
// maximal subpart, as the Unicode standard recommends), and a character cut at the end of a piece is
// completed by the next piece instead of being replaced.
class Utf8LossyDecoder {
 public:
  // Appends the decoded text of the piece to out; the start of a cut character is kept back.
  void feed(std::string_view bytes, std::string& out);
  // The end of the input: a character still cut becomes U+FFFD.
  void finish(std::string& out);

 private:
  std::string pending_;
};

}  // namespace zaltrin::util
