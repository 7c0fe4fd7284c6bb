#pragma once
// Semantic versions (semver.org 2.0.0): the strict form and the order of precedence.
#include <compare>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::updates {

struct SemVer {
  // Numeric parts as written (no leading zeros), so no length overflows.
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after '-'
  std::string build;                     // after '+'; plays no part in precedence
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly; anything else (a leading "v", leading zeros, empty
// identifiers, other characters) is refused with "invalid version <text>".
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: numeric parts in turn; a pre-release comes before its release; pre-release identifiers
// left to right, numbers before words, numbers by value, words in ASCII order, a shorter list first
// when the longer begins with it. Build metadata is ignored (so "equal" versions may differ in text).
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace zaltrin::updates
