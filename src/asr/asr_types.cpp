/*
 * Turns the numbers and words that engine programs print into values and running text. Both parse
 * functions share one template, which takes off the sign, settles the spelled-out values and
 * leaves the digits to from_chars, whose result does not depend on the locale. Both millisecond
 * conversions end in saturating_f64_to_i64, because a plain cast of a value outside the range is
 * undefined.
 */
#include "asr/asr_types.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <span>

namespace zaltrin::asr {
namespace {

// The characters after which a word is appended without a blank.
constexpr std::string_view NO_BLANK_BEFORE[] = {",", ".", "!", "?", ";", ":", "%", ")", "\u2026", "\u00bb"};

bool starts_with_any(std::string_view word, std::span<const std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    if (word.starts_with(prefix)) return true;
  }
  return false;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether the exponent of a decimal number text is negative ("1e-5000").
bool has_negative_exponent(std::string_view text) {
  const size_t e = text.find_first_of("eE");
  return e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
}

template <class F>
std::optional<F> parse_float(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // A second sign is refused here because from_chars takes a minus itself: "+-5" would otherwise
  // pass.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  // Spelled-out values: the ones the engines' own runtime libraries accept.
  for (auto name : {"inf", "infinity"}) {
    if (equals_ignoring_ascii_case(body, name)) {
      return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    }
  }
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<F>::quiet_NaN();
  for (char c : body) {
    const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!allowed) return std::nullopt;
  }
  const char* first = body.data();
  const char* last = body.data() + body.size();
  F value{};
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // Trailing text fails the whole number: "1.5e" stops after 1.5, with the "e" left over.
  if (end != last) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for F: round through a wider type as a plain conversion would.
    long double wide{};
    // from_chars leaves value untouched when out of range, so it must be set here. As a float,
    // "1e-50" fits the wider type and is cast to 0.
    auto [wide_end, wide_ec] = std::from_chars(first, last, wide, std::chars_format::general);
    if (wide_end == last && wide_ec == std::errc()) {
      value = static_cast<F>(wide);
    } else {
      // Outside the wider type too, only the exponent's sign decides: "1e-5000" gives 0, "1e5000"
      // infinity.
      value = has_negative_exponent(body) ? F(0) : std::numeric_limits<F>::infinity();
    }
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

int64_t saturating_f64_to_i64(double value) {
  // Must come first: not-a-number fails both comparisons below and would reach the cast.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  constexpr double limit = 9223372036854775808.0;
  if (value >= limit) return std::numeric_limits<int64_t>::max();
  // Strictly less, since -2^63 itself fits int64_t.
  if (value < -limit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

int64_t seconds_to_ms_truncated(double seconds) {
  return saturating_f64_to_i64(seconds * 1000.0);
}

int64_t seconds_to_ms_rounded(double seconds) {
  // 0.0625 s is 62.5 ms: 63 here, 62 when truncated.
  return saturating_f64_to_i64(std::round(seconds * 1000.0));
}

void append_word(std::string& text, std::string_view word) {
  // "5" then "%" gives "5%"; "yes" then "no" gives "yes no". An empty word would still add the
  // blank.
  if (!text.empty() && !starts_with_any(word, NO_BLANK_BEFORE)) text += ' ';
  text += word;
}

std::optional<float> parse_f32(std::string_view text) {
  return parse_float<float>(text);
}

std::optional<double> parse_f64(std::string_view text) {
  return parse_float<double>(text);
}

}  // namespace zaltrin::asr
