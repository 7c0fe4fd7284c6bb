#pragma once
// Small Unicode text helpers over UTF-8 strings (ICU underneath).
#include <cstddef>
#include <string>
#include <string_view>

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

// The text without leading and trailing characters of the Unicode White_Space property (blank, tab,
// line breaks, no-break space, ideographic space, ...). Ill-formed UTF-8 is left as it is.
std::string_view trim_unicode(std::string_view text);

// Full Unicode lower-casing without a locale (final sigma included).
std::string to_lower_unicode(std::string_view text);

}  // namespace zaltrin::util
