#pragma once
// One program at a time works on a data folder: the window, or a terminal command that runs without it.
// Where there is a session bus, the application's name keeps them apart (a later launch hands its
// command line to the one that runs); the lock is what keeps them apart without one. Each holds an
// exclusive lock (flock) on <data>/instance.lock for as long as it works there; a second finds it held
// and does not start, for it would reset the first one's running job, delete its temporary files and
// run its jobs a second time. A file system that keeps no locks holds nobody back.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/unique_fd.h"

namespace zaltrin::app {

inline constexpr const char* INSTANCE_LOCK_FILE = "instance.lock";

// The text of a lock held by another program.
inline constexpr const char* DATA_FOLDER_IN_USE =
    "another Zaltrin (the window or a terminal command) is working on this data folder";

class InstanceLock {
 public:
  // Takes the lock of the data folder (made when missing); the error is DATA_FOLDER_IN_USE, or why the
  // lock file could not be opened. Not inherited by a program this process starts.
  [[nodiscard]] static std::expected<InstanceLock, std::string> take(const std::filesystem::path& data_dir);

  // Lets the next program in before this one has ended.
  void release() { file_.reset(); }

 private:
  explicit InstanceLock(platform::UniqueFd file) : file_(std::move(file)) {}
  platform::UniqueFd file_;
};

}  // namespace zaltrin::app
