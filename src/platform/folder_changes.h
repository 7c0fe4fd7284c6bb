#pragma once
// Which folders have changed, from the kernel's notes (inotify) rather than from a look at every file. A
// folder is watched from the first time it is asked about; from then on an entry created, removed,
// renamed, written to or given other attributes in it counts as a change of it. Only folders on local
// disk file systems are watched: the kernel hears nothing of what another computer does on a network
// share, so such a folder, and any folder that cannot be watched, counts as changed every time.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zaltrin::platform {

class FolderChanges {
 public:
  FolderChanges();
  ~FolderChanges();
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;

  // A mark of the folder's state: two calls for the same folder that answer the same mark saw no
  // change in it between them (nor another folder put at its path). None when the folder cannot be
  // watched: every look at it then counts as one after a change. The folder is watched from the first
  // call on; that call's mark is new.
  std::optional<uint64_t> mark(const std::string& folder);

 private:
  struct Watched {
    int wd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t mark = 0;
  };

  void read_notes();
  std::optional<uint64_t> watch(const std::string& folder, dev_t device, ino_t inode);
  void forget(const std::string& folder);

  int fd_ = -1;
  uint64_t last_mark_ = 0;  // every change and every new watch takes the next mark
  std::map<std::string, Watched> folders_;
  std::map<int, std::vector<std::string>> paths_of_watch_;  // one folder may be reached by several paths
};

}  // namespace zaltrin::platform
