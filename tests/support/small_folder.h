#pragma once
// A folder that really fills up, for the disk-full cases: a tmpfs of the given size mounted in a mount
// namespace of the calling thread's own (root or CAP_SYS_ADMIN: the mount is seen by nothing else and goes
// with the namespace; the thread returns to its old namespace at scope end), else, or when asked, a plain
// folder under a file-size limit (RLIMIT_FSIZE on the process, SIGXFSZ ignored, both put back at scope
// end). Writes past the size fail with ENOSPC (tmpfs) or EFBIG (the limit). Use it from the test's own
// thread and write from that thread only.
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/mount_namespace.h"
#include "support/temp_dir.h"

namespace zaltrin::test {

class SmallFolder {
 public:
  enum class Kind { Tmpfs, FileSizeLimit, None };

  // allow_mount false: the file-size limit only.
  explicit SmallFolder(uint64_t bytes, bool allow_mount = true);
  ~SmallFolder();
  SmallFolder(const SmallFolder&) = delete;
  SmallFolder& operator=(const SmallFolder&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  Kind kind() const { return kind_; }
  // Why neither a tmpfs nor a limit could be had (Kind::None); empty otherwise.
  const std::string& unavailable_reason() const { return reason_; }
  // What a write past the size answers: "No space left on device (os error 28)" or
  // "File too large (os error 27)".
  std::string full_error() const;
  // "tmpfs" or "RLIMIT_FSIZE", for messages.
  std::string describe() const;

 private:
  bool mount_tmpfs(uint64_t bytes);
  bool limit_file_size(uint64_t bytes);

  ThreadMountNamespace namespace_;  // before the folder, so that the folder goes first
  TempDir dir_;
  Kind kind_ = Kind::None;
  std::string reason_;
  std::optional<rlimit> old_limit_;
  struct sigaction old_xfsz_ {};
};

}  // namespace zaltrin::test
