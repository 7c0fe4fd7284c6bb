/*
 * Splits a program's arguments into named values and positional strings, then converts and checks
 * the values when a caller asks for them. Options::parse copies everything as text into the
 * Options it returns and stops at the first bad argument. The other getters go through text(), so
 * a malformed number surfaces only when that option is read, and the numeric ones return the
 * caller's fallback for an absent option.
 */
#include "common/options.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

namespace zaltrin::engines {
namespace {

const KnownOption* find_known_option(std::span<const KnownOption> known, std::string_view name) {
  auto it = std::find_if(known.begin(), known.end(), [&](const KnownOption& s) { return s.name == name; });
  return it == known.end() ? nullptr : &*it;
}

}  // namespace

std::expected<Options, std::string> Options::parse(std::span<char* const> args,
                                                   std::span<const KnownOption> known, bool equals_form) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is positional. Anything longer with a leading dash must be a known option, so
    // "-5" standing alone is rejected.
    if (arg.size() < 2 || arg[0] != '-') {
      options.positional_.emplace_back(arg);
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // The first "=" splits the argument: "--a=b=c" gives the name "--a" and the value "b=c".
    if (const size_t eq = arg.find('='); equals_form && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const KnownOption* option = find_known_option(known, name);
    if (option == nullptr) return std::unexpected(fmt::format("unknown option {}", name));
    if (!option->takes_value) {
      options.values_[std::string(name)] = value ? std::string(*value) : "1";
      continue;
    }
    if (!value) {
      if (equals_form || i + 1 == args.size())
        return std::unexpected(fmt::format("option {} needs a value", name));
      // The next argument is taken whatever it looks like, even with a leading dash, and skipped
      // by the loop.
      value = args[++i];
    }
    // A repeated option keeps its last value.
    options.values_[std::string(name)] = std::string(*value);
  }
  return options;
}

std::optional<std::string> Options::text(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::expected<int32_t, std::string> Options::integer(std::string_view name, int32_t fallback) const {
  auto value = text(name);
  if (!value) return fallback;
  int32_t parsed = 0;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, parsed);
  // Trailing text as in "12ms", a number beyond int32_t and an empty value all fail; an empty
  // value counts as given, so it does not get the fallback.
  if (ec != std::errc() || ptr != end)
    return std::unexpected(fmt::format("{}: not an integer: {}", name, *value));
  return parsed;
}

std::expected<float, std::string> Options::real(std::string_view name, float fallback) const {
  auto value = text(name);
  if (!value) return fallback;
  float parsed = 0;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, parsed);
  // from_chars accepts "inf" and "nan", hence the extra test for a finite number.
  if (ec != std::errc() || ptr != end || !std::isfinite(parsed)) {
    return std::unexpected(fmt::format("{}: not a number: {}", name, *value));
  }
  return parsed;
}

std::expected<std::string, std::string> Options::existing_file(std::string_view name,
                                                               std::string_view what) const {
  auto path = text(name);
  if (!path || path->empty()) return std::unexpected(fmt::format("missing {}=<{}>", name, what));
  std::error_code ec;
  // With the error_code overload a path that cannot be examined does not throw; it is reported as
  // not found, and so is a directory.
  if (!std::filesystem::is_regular_file(*path, ec))
    return std::unexpected(fmt::format("{} not found: {}", what, *path));
  return *path;
}

}  // namespace zaltrin::engines
