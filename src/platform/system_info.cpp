/*
 * Builds short descriptions of the machine from text files under a root folder and from uname. For
 * the operating system, read_os_facts gathers the parts and describe_os formats them;
 * os_description joins the two and falls back to a fixed word. The processor and memory readers
 * scan their files line by line and stop once they have what they need. Nothing is cached, so each
 * call reads afresh.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <map>

namespace zaltrin::platform {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t LAST_BUILD_OF_WINDOWS_10 = 21999;

// The whole text must be the number: "22000" and "+22000" give 22000, while "+", "-1", "6.1.0" and
// a value beyond 32 bits give none.
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would match at each position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// KEY=value lines of an os-release file; values unquoted (single or double quotes, backslash escapes).
std::optional<std::map<std::string, std::string>> read_os_release(const fs::path& path) {
  // None means that the file could not be opened; an empty file gives an empty map, which keeps
  // read_os_facts from trying its second path.
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(file, line)) {
    const auto equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
    std::string_view raw = trim(std::string_view(line).substr(equals + 1));
    std::string value;
    // The size check keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
      raw = raw.substr(1, raw.size() - 2);
      for (size_t i = 0; i < raw.size(); ++i) {
        // A backslash yields the character after it, so \" becomes a plain quote; one at the very
        // end has nothing to escape and is kept.
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value.push_back(raw[i]);
      }
    } else {
      value = raw;
    }
    // A key that comes twice keeps its last value.
    values[line.substr(0, equals)] = std::move(value);
  }
  return values;
}

// Asks the running kernel, so the root folder given to read_os_facts has no effect here; a failed
// call gives an empty text.
std::string kernel_release() {
  struct utsname names {};
  if (uname(&names) != 0) return {};
  return names.release;
}

// The number of a "Key:   1234 kB" line of meminfo, in bytes.
std::optional<uint64_t> meminfo_bytes(std::string_view line, std::string_view key) {
  // The colon must follow the key directly, so a longer name that merely begins with the key is
  // not taken for it.
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') return std::nullopt;
  std::string_view rest = trim(line.substr(key.size() + 1));
  uint64_t value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc()) return std::nullopt;
  // Parsing stops at the first character that is no digit, and what remains decides the unit:
  // "1234 kB" gives 1234 * 1024 = 1263616, a bare "1234" stays 1234.
  return trim(std::string_view(end, rest.data() + rest.size() - end)) == "kB" ? value * 1024 : value;
}

}  // namespace

std::string describe_os(const OsFacts& facts) {
  std::string product = facts.product;
  auto build = parse_u32(facts.build);
  if (build && *build > LAST_BUILD_OF_WINDOWS_10) product = replace_all(product, "Windows 10", "Windows 11");
  if (facts.update == 0) return fmt::format("{} {} ({})", product, facts.version, facts.build);
  return fmt::format("{} {} ({}.{})", product, facts.version, facts.build, facts.update);
}

std::optional<OsFacts> read_os_facts(const fs::path& root) {
  auto values = read_os_release(root / "etc/os-release");
  if (!values) values = read_os_release(root / "usr/lib/os-release");
  if (!values) return std::nullopt;
  OsFacts facts;
  facts.product = values->contains("NAME") ? (*values)["NAME"] : "Linux";
  // Indexing the map adds an empty text for a missing key, so a release without VERSION_ID still
  // gives facts.
  facts.version = (*values)["VERSION_ID"];
  facts.build = kernel_release();
  return facts;
}

std::string os_description(const fs::path& root) {
  auto facts = read_os_facts(root);
  return facts ? describe_os(*facts) : "linux";
}

std::string cpu_name(const fs::path& root) {
  std::ifstream file(root / "proc/cpuinfo");
  std::string line;
  while (std::getline(file, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || trim(std::string_view(line).substr(0, colon)) != "model name") continue;
    std::string name(trim(std::string_view(line).substr(colon + 1)));
    // The first "model name" line decides, even when its value is empty; later processors are not
    // looked at.
    return name.empty() ? "unknown" : name;
  }
  return "unknown";
}

std::optional<MemoryInfo> memory_info(const fs::path& root) {
  std::ifstream file(root / "proc/meminfo");
  std::optional<uint64_t> total, available;
  std::string line;
  // Stops as soon as both values are known, in whichever order the lines come.
  while (std::getline(file, line) && !(total && available)) {
    if (auto value = meminfo_bytes(line, "MemTotal")) total = value;
    if (auto value = meminfo_bytes(line, "MemAvailable")) available = value;
  }
  if (!total || !available) return std::nullopt;
  return MemoryInfo{*total, *available};
}

}  // namespace zaltrin::platform
