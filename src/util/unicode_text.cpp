#include "util/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace zaltrin::util {
namespace {

bool is_space_at(std::string_view text, int32_t start, int32_t& end) {
  int32_t i = start;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
  end = i;
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  int64_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view trim_unicode(std::string_view text) {
  int32_t begin = 0;
  int32_t next = 0;
  while (begin < static_cast<int32_t>(text.size()) && is_space_at(text, begin, next)) begin = next;
  // Walk backwards over whole characters.
  auto end = static_cast<int32_t>(text.size());
  while (end > begin) {
    int32_t start = end;
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, start, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = start;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string to_lower_unicode(std::string_view text) {
  icu::UnicodeString value =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

}  // namespace zaltrin::util
