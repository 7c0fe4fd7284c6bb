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
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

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

  // Stops watching the folder at this path, which gives its mark back; a later mark() watches it anew.
  void forget(const std::string& folder);

 private:
  struct Watched {
    int wd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t mark = 0;
  };

  void read_notes();
  std::expected<uint64_t, Unwatched> watch(const std::string& folder, dev_t device, ino_t inode);

  size_t max_marks_;
  int fd_ = -1;
  uint64_t last_mark_ = 0;  // every change and every new watch takes the next mark
  std::map<std::string, Watched> folders_;
  std::map<int, std::vector<std::string>> paths_of_watch_;  // one folder may be reached by several paths
};

}  // namespace zaltrin::platform
