#include "util/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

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

// Appends the text with each ill-formed sequence (its maximal subpart) replaced by U+FFFD.
void append_lossy(std::string_view text, std::string& out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  int64_t i = 0;
  while (i < length) {
    const int64_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
}

}  // namespace

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lossy(text, out);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  int64_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {  // ASCII, and the two-byte forms below, need no decoding
      ++i;
    } else if (bytes[i] >= 0xc2 && bytes[i] < 0xe0 && i + 1 < length && (bytes[i + 1] & 0xc0) == 0x80) {
      i += 2;
    } else {
      UChar32 c = 0;
      U8_NEXT(bytes, i, length, c);
      if (c < 0) return false;
    }
  }
  return true;
}

std::string_view trim_unicode(std::string_view text) {
  int32_t begin = 0;
  int32_t next = 0;
  while (begin < static_cast<int32_t>(text.size()) && is_space_at(text, begin, next)) begin = next;
  return trim_end_unicode(text.substr(static_cast<size_t>(begin)));
}

std::string to_lower_unicode(std::string_view text) {
  icu::UnicodeString value =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

std::string_view trim_end_unicode(std::string_view text) {
  auto end = static_cast<int32_t>(text.size());
  while (end > 0) {
    int32_t start = end;
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, start, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = start;
  }
  return text.substr(0, static_cast<size_t>(end));
}

char32_t next_char(std::string_view text, size_t& pos) {
  auto i = static_cast<int64_t>(pos);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int64_t>(text.size()), c);
  pos = static_cast<size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) {
  // Below U+1680 (Latin, Greek, Cyrillic, ..., asked most often) the property holds only these; the test
  // holds them to ICU's answer.
  if (c < 0x1680) return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xa0;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> fields;
  split_whitespace(text, fields);
  return fields;
}

void split_whitespace(std::string_view text, std::vector<std::string_view>& fields) {
  fields.clear();
  size_t field_start = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    const bool space = next_is_white_space(text, pos);
    if (space && field_start != std::string_view::npos) {
      fields.push_back(text.substr(field_start, at - field_start));
      field_start = std::string_view::npos;
    } else if (!space && field_start == std::string_view::npos) {
      field_start = at;
    }
  }
  if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start));
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return count;
}

std::string_view first_chars(std::string_view text, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (seen == n) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string_view prefix_within_bytes(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  if (max_bytes >= static_cast<size_t>(INT32_MAX)) max_bytes = INT32_MAX - 1;  // the iterator's offsets
  // A character boundary at most max_bytes in, for the case that ICU cannot be asked.
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* utf8 = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_SUCCESS(status)) clusters->setText(utf8, status);
  if (U_SUCCESS(status)) {
    // Over UTF-8 text the iterator's offsets are byte offsets (ICU moves one inside a character to its
    // start): the character boundary found above when it is a cluster boundary too, else the one before.
    const auto offset = static_cast<int32_t>(end);
    const int32_t boundary = clusters->isBoundary(offset) ? offset : clusters->preceding(offset);
    end = boundary == icu::BreakIterator::DONE ? 0 : static_cast<size_t>(boundary);
  }
  clusters.reset();  // it refers to the UText
  utext_close(utf8);
  return text.substr(0, end);
}

void Utf8LossyDecoder::feed(std::string_view bytes, std::string& out) {
  pending_.append(bytes);
  const auto* data = reinterpret_cast<const uint8_t*>(pending_.data());
  const auto length = static_cast<int32_t>(pending_.size());
  // A well-formed start of a character that the piece ends inside stays for the next piece: it is the
  // last lead byte, and reading from it consumes the rest of the bytes without giving a character.
  int32_t keep_from = length;
  for (int32_t back = 1; back <= 3 && back <= length; ++back) {
    const int32_t start = length - back;
    if ((data[start] & 0xc0) == 0x80) continue;
    int32_t i = start;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0 && i == length && data[start] >= 0xc2 && data[start] <= 0xf4) keep_from = start;
    break;
  }
  append_lossy(std::string_view(pending_).substr(0, static_cast<size_t>(keep_from)), out);
  pending_.erase(0, static_cast<size_t>(keep_from));
}

void Utf8LossyDecoder::finish(std::string& out) {
  if (!pending_.empty()) out += "\xEF\xBF\xBD";
  pending_.clear();
}

}  // namespace zaltrin::util
