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
#include <set>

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
  return marks(std::span(&folder, 1)).front();
}

std::vector<std::expected<uint64_t, Unwatched>> FolderChanges::marks(std::span<const std::string> folders) {
  std::vector<std::expected<uint64_t, Unwatched>> answers(folders.size(),
                                                          std::unexpected(Unwatched::Unwatchable));
  std::vector<std::optional<util::FileId>> ids;
  ids.reserve(folders.size());
  for (const auto& folder : folders) ids.push_back(folder_at(folder));
  std::vector<size_t> unknown;  // not watched at its path yet, or another folder stands there now
  {
    std::lock_guard lock(mutex_);
    read_notes();
    for (size_t at = 0; at < folders.size(); ++at) {
      const auto known = folders_.find(folders[at]);
      if (ids[at] && known != folders_.end() && known->second.id == *ids[at]) {
        answers[at] = known->second.mark;
        continue;
      }
      forget_held(folders[at]);
      if (ids[at]) unknown.push_back(at);
    }
  }
  std::erase_if(unknown, [&](size_t at) { return !on_local_disk(folders[at]); });
  if (unknown.empty()) return answers;

  size_t promised = 0;
  {
    std::lock_guard lock(mutex_);
    const size_t needed = new_watches_needed(unknown, ids);
    // No inotify instance (the user's instances are all taken), or not marks enough left for them all.
    if (fd_ < 0 || paths_of_watch_.size() + reserved_ + needed > max_marks_) {
      for (size_t at : unknown) answers[at] = std::unexpected(Unwatched::OutOfMarks);
      return answers;
    }
    reserved_ += needed;
    promised = needed;
  }
  std::vector<Added> added;
  for (size_t at : unknown) {
    Added watch{.index = at};
    watch.wd = ::inotify_add_watch(fd_, folders[at].c_str(), CHANGES | IN_ONLYDIR);
    if (watch.wd < 0)
      watch.error_number = errno;
    else  // the folder may have been replaced between the look and the watch
      watch.still_there = folder_at(folders[at]) == ids[at];
    added.push_back(watch);
  }
  std::lock_guard lock(mutex_);
  reserved_ -= promised;
  for (const auto& watch : added)
    answers[watch.index] = record(folders[watch.index], *ids[watch.index], watch);
  return answers;
}

std::optional<util::FileId> FolderChanges::folder_at(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return util::file_id(info);
}

// The folders among `unknown` that no watch holds yet: a folder reached by several paths takes one.
size_t FolderChanges::new_watches_needed(std::span<const size_t> unknown,
                                         std::span<const std::optional<util::FileId>> ids) const {
  std::set<util::FileId> watched;
  for (const auto& [path, folder] : folders_) watched.insert(folder.id);
  std::set<util::FileId> needed;
  for (size_t at : unknown) {
    if (!watched.contains(*ids[at])) needed.insert(*ids[at]);
  }
  return needed.size();
}

std::expected<uint64_t, Unwatched> FolderChanges::record(const std::string& folder, const util::FileId& id,
                                                         const Added& added) {
  if (added.wd < 0) {
    // ENOSPC: the user's watches are all taken, by this program or by others.
    return std::unexpected(added.error_number == ENOSPC ? Unwatched::OutOfMarks : Unwatched::Unwatchable);
  }
  auto& paths = paths_of_watch_[added.wd];
  if (!added.still_there) {  // watch nothing for now
    if (paths.empty()) {
      ::inotify_rm_watch(fd_, added.wd);
      paths_of_watch_.erase(added.wd);
    }
    return std::unexpected(Unwatched::Unwatchable);
  }
  if (const auto known = folders_.find(folder); known != folders_.end()) {
    if (known->second.wd == added.wd) return known->second.mark;  // another caller recorded it meanwhile
    forget_held(folder);
  }
  paths.push_back(folder);
  const uint64_t mark = ++last_mark_;
  folders_[folder] = Watched{added.wd, id, mark};
  return mark;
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

void FolderChanges::forget(const std::string& folder) {
  std::lock_guard lock(mutex_);
  forget_held(folder);
}

void FolderChanges::forget_held(const std::string& folder) {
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
