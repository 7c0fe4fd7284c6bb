#pragma once
// Small Unicode text helpers over UTF-8 strings (ICU underneath).
#include <string>
#include <string_view>

namespace zaltrin::util {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The text without leading and trailing characters of the Unicode White_Space property (blank, tab,
// line breaks, no-break space, ideographic space, ...). Ill-formed UTF-8 is left as it is.
std::string_view trim_unicode(std::string_view text);

// Full Unicode lower-casing without a locale (final sigma included).
std::string to_lower_unicode(std::string_view text);

}  // namespace zaltrin::util
