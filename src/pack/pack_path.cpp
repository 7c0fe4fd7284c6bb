#include "pack/pack_path.h"

#include <string>
#include <vector>

namespace zaltrin::pack {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

bool is_safe_pack_path(std::string_view path) {
  if (path.empty()) return true;
  // A leading separator: a root, a UNC share ("\\server\share") or a verbatim or device form ("\\?\",
  // "\\.\").
  if (is_separator(path.front())) return false;
  // A drive letter with its colon, with or without a separator after it ("C:\x", "C:x").
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return false;
  for (std::string_view part : components(path)) {
    if (part == "..") return false;
  }
  return true;
}

std::filesystem::path join_pack_path(const std::filesystem::path& folder, std::string_view path) {
  std::filesystem::path joined = folder;
  for (std::string_view part : components(path)) {
    if (part.empty() || part == ".") continue;
    joined /= std::string(part);
  }
  return joined;
}

}  // namespace zaltrin::pack
