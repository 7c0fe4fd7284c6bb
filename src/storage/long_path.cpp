#include "storage/long_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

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

// The file system cannot do what was asked this way (but may another). A rename's EPERM is a refusal of
// the rename itself (an append-only or sticky folder, an immutable file), which no other way may get
// round; a hard link's EPERM is also how a file system without hard links (FAT) says so.
bool cannot_rename_without_replacing(int error_number) {
  return error_number == EINVAL || error_number == ENOSYS || error_number == ENOTSUP ||
         error_number == EOPNOTSUPP;
}
bool cannot_link(int error_number) {
  return cannot_rename_without_replacing(error_number) || error_number == EPERM;
}

std::expected<void, int> rename_keeping_target(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) return std::unexpected(errno);
  return {};
}

// A rename is done only when the old name is gone: a folder that lets a name be added but not removed
// (append-only, or sticky with another account's file) keeps the file under its old name alone.
std::expected<void, int> link_then_unlink(const char* from, const char* to) {
  if (::link(from, to) != 0) return std::unexpected(errno);
  if (::unlink(from) != 0) {
    const int error_number = errno;
    ::unlink(to);
    return std::unexpected(error_number);
  }
  return {};
}

std::mutex& rename_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<void, int> look_then_rename(const char* from, const char* to) {
  struct stat existing {};
  if (::lstat(to, &existing) == 0) return std::unexpected(EEXIST);
  if (errno != ENOENT) return std::unexpected(errno);
  if (std::rename(from, to) != 0) return std::unexpected(errno);
  return {};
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

std::optional<std::string_view> parent_of(std::string_view path) {
  // The drive and the root stay with the parent of the first component.
  size_t head = path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':' ? 2 : 0;
  const bool rooted = head < path.size() && is_separator(path[head]);
  if (rooted) ++head;
  // Byte ends of the components after the head; "." is passed over except at the start of a path
  // without a root, where it names the current folder.
  std::vector<size_t> ends;
  size_t start = head;
  while (start < path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && (part != "." || (ends.empty() && !rooted && start == head))) ends.push_back(end);
    start = end + 1;
  }
  if (ends.empty()) return std::nullopt;
  return path.substr(0, ends.size() >= 2 ? ends[ends.size() - 2] : head);
}

std::string file_name_text(std::string_view path) {
  return util::utf8_lossy(file_name_of(path).value_or(path));
}

std::string extended_length_path(std::string_view path) {
  return std::string(path);
}

std::expected<void, int> rename_without_replacing(std::string_view from, std::string_view to,
                                                  NoReplaceMethod first) {
  const std::string source = extended_length_path(from);
  const std::string target = extended_length_path(to);
  std::lock_guard renaming(rename_lock());
  if (first == NoReplaceMethod::Rename) {
    auto renamed = rename_keeping_target(source.c_str(), target.c_str());
    if (renamed || !cannot_rename_without_replacing(renamed.error())) return renamed;
  }
  if (first != NoReplaceMethod::LookThenRename) {
    auto linked = link_then_unlink(source.c_str(), target.c_str());
    if (linked || !cannot_link(linked.error())) return linked;
  }
  return look_then_rename(source.c_str(), target.c_str());
}

}  // namespace zaltrin::storage
