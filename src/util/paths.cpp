#include "util/paths.h"

#include <sys/stat.h>

#include <cerrno>

namespace zaltrin::util {

std::filesystem::path normal_absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  auto normal = absolute.lexically_normal();
  // "a/b/" and "a/b" name the same folder.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_plain_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exchange_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (folder.empty() || path.empty()) return false;
  const auto inner = normal_absolute_path(path);
  const auto outer = normal_absolute_path(folder);
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++a, ++b) {
    if (b->empty()) continue;  // the empty last element of a path ending in a separator
    if (a == inner.end() || *a != *b) return false;
  }
  // At least one more non-empty component inside the folder.
  for (; a != inner.end(); ++a) {
    if (!a->empty()) return true;
  }
  return false;
}

}  // namespace zaltrin::util
