/*
 * Reads a Range header into one inclusive byte range within the file, or decides that the whole
 * file or a 416 is due. Syntax is judged before size, so a malformed header never gives
 * Unsatisfiable.
 */
#include "shell/http_range.h"

#include <charconv>
#include <optional>

namespace zaltrin::shell {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The digits must fill the whole text: "12x", a sign or a value beyond 64 bits gives nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeRequest parse_range(std::string_view header, uint64_t size) {
  RangeRequest whole;
  header = trim(header);
  constexpr std::string_view UNIT = "bytes=";
  if (header.size() < UNIT.size()) return whole;
  for (size_t i = 0; i < UNIT.size(); ++i) {
    char c = header[i];
    // The unit matches in any letter case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != UNIT[i]) return whole;
  }
  auto ranges = trim(header.substr(UNIT.size()));
  if (ranges.find(',') != std::string_view::npos) return whole;
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return whole;
  auto first_text = trim(ranges.substr(0, dash));
  auto last_text = trim(ranges.substr(dash + 1));

  RangeRequest unsatisfiable{RangeRequest::Kind::Unsatisfiable, {}};
  if (first_text.empty()) {  // suffix: the last N bytes
    auto n = number(last_text);
    if (!n) return whole;
    if (*n == 0 || size == 0) return unsatisfiable;
    // For 1000 bytes, "-200" gives 800-999; "-5000" is cut to the whole file, 0-999, so the
    // subtraction cannot wrap.
    uint64_t len = *n < size ? *n : size;
    return {RangeRequest::Kind::Partial, {size - len, size - 1}};
  }
  auto first = number(first_text);
  if (!first) return whole;
  std::optional<uint64_t> last;
  if (!last_text.empty()) {
    last = number(last_text);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return unsatisfiable;
  // For 1000 bytes, "900-" and "900-5000" both give 900-999. The check above ensures size is not 0
  // here.
  uint64_t end = last && *last < size ? *last : size - 1;
  return {RangeRequest::Kind::Partial, {*first, end}};
}

}  // namespace zaltrin::shell
