/*
 * Parses versions strictly and orders them by precedence. parse_semver cuts off the build part,
 * then the pre-release, and requires what remains to be three numbers. The numbers stay strings
 * and are compared by length first, which holds only because parsing refuses leading zeros.
 * compare_precedence therefore expects values that came from parse_semver.
 */
#include "updates/semver.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace zaltrin::updates {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A number without leading zeros ("0" itself is fine).
bool is_number(std::string_view text) {
  return is_digits(text) && (text.size() == 1 || text.front() != '0');
}

// Yields one part more than there are dots: empty text gives one empty part and "1..2" gives "1",
// "" and "2". The callers' check of each part then refuses stray dots.
std::vector<std::string> split_dots(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.emplace_back(
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Numbers written without leading zeros: the longer is the larger.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  // At equal length the character order is the numeric order: "19" comes before "21".
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) return compare_numbers(a, b);
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto invalid = [text] { return std::unexpected(fmt::format("invalid version {}", text)); };
  std::string_view rest = text;
  SemVer version;
  // The build part goes first because it may hold a dash itself: in "1.0.0+a-b" an earlier search
  // for '-' would find a false pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (!std::ranges::all_of(split_dots(version.build), is_identifier)) return invalid();
  }
  // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = split_dots(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    for (const auto& identifier : version.pre_release) {
      // A leading zero matters only in an all-digit identifier: "01" is refused, "01a" passes.
      if (!is_identifier(identifier) || (is_digits(identifier) && !is_number(identifier))) return invalid();
    }
  }
  const auto core = split_dots(rest);
  if (core.size() != 3 || !std::ranges::all_of(core, is_number)) return invalid();
  version.major = core[0];
  version.minor = core[1];
  version.patch = core[2];
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  for (auto order : {compare_numbers(a.major, b.major), compare_numbers(a.minor, b.minor),
                     compare_numbers(a.patch, b.patch)}) {
    if (order != 0) return order;
  }
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // false orders before true, so 1.0.0-rc against 1.0.0 gives less, and two releases give equal.
    return a.pre_release.empty() <=> b.pre_release.empty();  // a release follows its pre-releases
  }
  const size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace zaltrin::updates
