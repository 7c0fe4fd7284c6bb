#include "storage/long_path.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "util/os_error.h"
#include "util/unicode_text.h"

namespace zaltrin::storage {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::optional<std::string_view> file_name_of(std::string_view path) {
  // A drive prefix ("C:") is not a component.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') path.remove_prefix(2);
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      last = std::string_view();  // marks a parent component: no file name
    } else if (!part.empty() && part != ".") {
      last = part;
    }
    start = end + 1;
  }
  if (!last || last->empty()) return std::nullopt;
  return last;
}

std::string file_name_text(std::string_view path) {
  return util::utf8_lossy(file_name_of(path).value_or(path));
}

std::string extended_length_path(std::string_view path) {
  return std::string(path);
}

std::expected<void, int> rename_long_path(std::string_view from, std::string_view to) {
  const std::string source = extended_length_path(from);
  const std::string target = extended_length_path(to);
  if (std::rename(source.c_str(), target.c_str()) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace zaltrin::storage
