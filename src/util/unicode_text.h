#pragma once
// Small Unicode text helpers over UTF-8 strings (ICU underneath).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::util {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text without leading and trailing characters of the Unicode White_Space property (blank, tab,
// line breaks, no-break space, ideographic space, ...). Ill-formed UTF-8 is left as it is.
std::string_view trim_unicode(std::string_view text);

// Full Unicode lower-casing without a locale (final sigma included).
std::string to_lower_unicode(std::string_view text);

// Whether a character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The fields of a text separated by runs of Unicode white space, empty fields dropped.
std::vector<std::string_view> split_whitespace(std::string_view text);

// One character of a UTF-8 text read at a byte index: its scalar value, U+FFFD for an ill-formed
// sequence (which then counts as one character), and the byte index after it.
struct Utf8Char {
  char32_t value = 0;
  size_t end = 0;
};
Utf8Char utf8_char_at(std::string_view text, size_t at);

// The number of characters (Unicode scalar values) of a UTF-8 text: its bytes that are not continuation
// bytes.
size_t utf8_char_count(std::string_view text);

}  // namespace zaltrin::util
