#pragma once
// Which folders have changed, from the kernel's notes (inotify) rather than from a look at every file. A
// folder is watched from the first time it is asked about; from then on an entry created, removed,
// renamed, written to or given other attributes in it counts as a change of it. Only folders on local
// disk file systems are watched: the kernel hears nothing of what another computer does on a network
// share, so such a folder, and any folder that cannot be watched, counts as changed every time.
//
// The kernel tells only of what passes through the folder's own entries: a file written through a hard
// link kept in another folder, or through a shared memory map, changes no mark.
//
// Each watched folder holds one of the kernel's watches, of which a user has a limited number that every
// program shares (file managers, editors, sync clients). One object holds at most the number it is
// given; past that, or when the kernel refuses one, a folder is not watched.
//
// One object may be used from several threads at once. Every look at a folder is made with no lock held,
// so a folder on a share that does not answer holds up only the caller that asked about it.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/files.h"

namespace zaltrin::platform {

// Why a folder has no mark.
enum class Unwatched {
  Unwatchable,  // not a folder, gone, not on a local disk, or the kernel cannot watch it
  OutOfMarks,   // the object holds all the marks it may, or the kernel gives no more
};

class FolderChanges {
 public:
  explicit FolderChanges(size_t max_marks);
  ~FolderChanges();
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;

  // A mark of the folder's state: two calls for the same folder that answer the same mark saw no
  // change in it between them (nor another folder put at its path). An error when the folder is not
  // watched: every look at it then counts as one after a change. The folder is watched from the first
  // call on; that call's mark is new.
  std::expected<uint64_t, Unwatched> mark(const std::string& folder);

  // The marks of several folders (a watched tree's), each as mark() answers it, but the folders that
  // need a new watch get one all together or none does: when the marks left do not cover them all, each
  // of them answers OutOfMarks. So a tree that cannot be watched whole holds no marks meanwhile that
  // another tree, asking at the same time, could keep.
  std::vector<std::expected<uint64_t, Unwatched>> marks(std::span<const std::string> folders);

  // Stops watching the folder at this path, which gives its mark back; a later mark() watches it anew.
  void forget(const std::string& folder);

 private:
  struct Watched {
    int wd = -1;
    util::FileId id;
    uint64_t mark = 0;
  };
  // A watch added for a folder, with no lock held, before it is recorded.
  struct Added {
    size_t index = 0;  // in the folders asked about
    int wd = -1;
    int error_number = 0;      // of a watch the kernel refused
    bool still_there = false;  // the same folder stood at the path once the watch was added
  };

  // The folder at the path, links followed; none when it is not a folder or cannot be looked at.
  static std::optional<util::FileId> folder_at(const std::string& folder);

  // The calls below hold mutex_.
  void read_notes();
  void forget_held(const std::string& folder);
  size_t new_watches_needed(std::span<const size_t> unknown,
                            std::span<const std::optional<util::FileId>> ids) const;
  std::expected<uint64_t, Unwatched> record(const std::string& folder, const util::FileId& id,
                                            const Added& added);

  size_t max_marks_;
  int fd_ = -1;
  std::mutex mutex_;
  uint64_t last_mark_ = 0;  // every change and every new watch takes the next mark
  size_t reserved_ = 0;     // marks promised to watches being added with no lock held
  std::map<std::string, Watched> folders_;
  std::map<int, std::vector<std::string>> paths_of_watch_;  // one folder may be reached by several paths
};

}  // namespace zaltrin::platform
