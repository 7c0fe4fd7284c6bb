#include "util/trim.h"

#include <cstdint>

namespace zaltrin::util {
namespace {

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Length of the white-space character at the start of text, or 0 when there is none.
size_t leading_space_length(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  // Every non-ASCII white-space character is two (C2 85, C2 A0) or three (E1 9A 80, E2 80 xx,
  // E2 81 9F, E3 80 80) bytes long.
  if (b0 == 0xc2 && text.size() >= 2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    return (b1 == 0x85 || b1 == 0xa0) ? 2 : 0;
  }
  if ((b0 == 0xe1 || b0 == 0xe2 || b0 == 0xe3) && text.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if ((b1 & 0xc0) != 0x80 || (b2 & 0xc0) != 0x80) return 0;
    const uint32_t c = ((b0 & 0x0fu) << 12) | ((b1 & 0x3fu) << 6) | (b2 & 0x3fu);
    return is_white_space(c) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space character at the end of text, or 0 when there is none.
size_t trailing_space_length(std::string_view text) {
  const size_t n = text.size();
  if (is_white_space(static_cast<unsigned char>(text[n - 1])) &&
      static_cast<unsigned char>(text[n - 1]) < 0x80) {
    return 1;
  }
  if (n >= 2 && leading_space_length(text.substr(n - 2)) == 2) return 2;
  if (n >= 3 && leading_space_length(text.substr(n - 3)) == 3) return 3;
  return 0;
}

}  // namespace

std::string_view trim_whitespace_start(std::string_view text) {
  while (!text.empty()) {
    const size_t length = leading_space_length(text);
    if (length == 0) break;
    text.remove_prefix(length);
  }
  return text;
}

std::string_view trim_whitespace_end(std::string_view text) {
  while (!text.empty()) {
    const size_t length = trailing_space_length(text);
    if (length == 0) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string_view trim_whitespace(std::string_view text) {
  return trim_whitespace_end(trim_whitespace_start(text));
}

}  // namespace zaltrin::util
