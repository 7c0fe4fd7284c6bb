#include "platform/folder_changes.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace zaltrin::platform {
namespace {

// Everything that can change what a look at the folder's entries would find.
constexpr uint32_t CHANGES = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                             IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// File systems whose every change passes through this kernel. Not in the list: network and FUSE file
// systems (changes made elsewhere), overlays (changes to their lower layers) and any other.
bool on_local_disk(const std::string& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  constexpr std::array<unsigned long, 12> LOCAL = {
      EXT4_SUPER_MAGIC,  XFS_SUPER_MAGIC,   BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
      F2FS_SUPER_MAGIC,  MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC, REISERFS_SUPER_MAGIC,
      NILFS_SUPER_MAGIC, UDF_SUPER_MAGIC,   ISOFS_SUPER_MAGIC, 0x7366746eUL /* ntfs3 */};
  const auto type = static_cast<unsigned long>(info.f_type);
  return std::find(LOCAL.begin(), LOCAL.end(), type) != LOCAL.end();
}

}  // namespace

FolderChanges::FolderChanges(size_t max_marks)
    : max_marks_(max_marks), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderChanges::~FolderChanges() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<uint64_t, Unwatched> FolderChanges::mark(const std::string& folder) {
  read_notes();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    forget(folder);
    return std::unexpected(Unwatched::Unwatchable);
  }
  if (auto known = folders_.find(folder); known != folders_.end()) {
    if (known->second.device == info.st_dev && known->second.inode == info.st_ino) return known->second.mark;
    forget(folder);  // another folder stands at the path now
  }
  return watch(folder, info.st_dev, info.st_ino);
}

void FolderChanges::read_notes() {
  if (fd_ < 0) return;
  alignas(struct inotify_event) std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
    if (length <= 0) return;  // none left (EAGAIN), or nothing readable
    for (ssize_t at = 0; at < length;) {
      struct inotify_event event {};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        for (auto& [path, watched] : folders_) watched.mark = ++last_mark_;
        continue;
      }
      const auto paths = paths_of_watch_.find(event.wd);
      if (paths == paths_of_watch_.end()) continue;
      if (event.mask & IN_IGNORED) {  // the watch is gone with its folder: watched anew when asked about
        for (const auto& path : paths->second) folders_.erase(path);
        paths_of_watch_.erase(paths);
        continue;
      }
      for (const auto& path : paths->second) {
        if (auto known = folders_.find(path); known != folders_.end()) known->second.mark = ++last_mark_;
      }
    }
  }
}

std::expected<uint64_t, Unwatched> FolderChanges::watch(const std::string& folder, dev_t device,
                                                        ino_t inode) {
  if (!on_local_disk(folder)) return std::unexpected(Unwatched::Unwatchable);
  // No inotify instance (the user's instances are all taken), or this object's marks all held.
  if (fd_ < 0 || paths_of_watch_.size() >= max_marks_) return std::unexpected(Unwatched::OutOfMarks);
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), CHANGES | IN_ONLYDIR);
  if (wd < 0) {
    // ENOSPC: the user's watches are all taken, by this program or by others.
    return std::unexpected(errno == ENOSPC ? Unwatched::OutOfMarks : Unwatched::Unwatchable);
  }
  // The folder may have been replaced between the look and the watch: then watch nothing for now.
  struct stat info {};
  auto& paths = paths_of_watch_[wd];
  if (::stat(folder.c_str(), &info) != 0 || info.st_dev != device || info.st_ino != inode) {
    if (paths.empty()) {
      ::inotify_rm_watch(fd_, wd);
      paths_of_watch_.erase(wd);
    }
    return std::unexpected(Unwatched::Unwatchable);
  }
  paths.push_back(folder);
  const uint64_t mark = ++last_mark_;
  folders_[folder] = Watched{wd, device, inode, mark};
  return mark;
}

void FolderChanges::forget(const std::string& folder) {
  const auto known = folders_.find(folder);
  if (known == folders_.end()) return;
  const int wd = known->second.wd;
  folders_.erase(known);
  auto paths = paths_of_watch_.find(wd);
  if (paths == paths_of_watch_.end()) return;
  std::erase(paths->second, folder);
  if (paths->second.empty()) {
    ::inotify_rm_watch(fd_, wd);
    paths_of_watch_.erase(paths);
  }
}

}  // namespace zaltrin::platform
