#include "storage/files/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "storage/files/same_contents.h"

namespace zaltrin::storage {
namespace {

// Whether the name in the folder still leads to the open file.
bool name_leads_to(int folder, const std::string& name, int fd) {
  struct stat named {};
  struct stat open {};
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         file_id(named) == file_id(open);
}

// A lock that a file system refuses outright (no locks at all) is no holder.
bool locks_refused(int error_number) {
  return error_number == ENOLCK || error_number == EOPNOTSUPP || error_number == EINVAL;
}

std::vector<std::string> names_in(int folder, bool (*ours)(std::string_view name)) {
  std::vector<std::string> names;
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (ours(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

std::expected<platform::UniqueFd, int> create_held_file(int folder, const std::string& name, mode_t mode) {
  platform::UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!file.valid()) return std::unexpected(errno);
  // A clean-up may look at the file between its making and its lock: it then holds it itself (we make
  // another), or has removed it already (the name no longer leads here).
  bool held = ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
  if (!held && !locks_refused(errno)) return std::unexpected(EAGAIN);
  if (!name_leads_to(folder, name, file.get())) return std::unexpected(EAGAIN);
  return file;
}

void remove_unheld_files(int folder, bool (*ours)(std::string_view name)) {
  for (const std::string& name : names_in(folder, ours)) {
    platform::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Held by its writer, or a file system that cannot tell: it stays.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (name_leads_to(folder, name, file.get())) ::unlinkat(folder, name.c_str(), 0);
  }
}

}  // namespace zaltrin::storage
