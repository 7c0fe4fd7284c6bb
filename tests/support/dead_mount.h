#pragma once
// A file system that never answers, as a share does whose server went away: a FUSE mount whose server
// never reads a request, so that every look at a path in it waits. The calling thread enters a mount
// namespace of its own first (support/mount_namespace.h), so only it, the threads it starts and the
// processes it starts (a headless driver) see the mount. cut() ends every wait: the connection is
// closed and the mount detached. Root or CAP_SYS_ADMIN, and /dev/fuse.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/mount_namespace.h"

namespace zaltrin::test {

class DeadMount {
 public:
  // Mounts the dead file system over folder (an existing, empty folder).
  explicit DeadMount(const std::filesystem::path& folder);
  // Cuts the mount if that has not been done, then leaves the namespace.
  ~DeadMount();
  DeadMount(const DeadMount&) = delete;
  DeadMount& operator=(const DeadMount&) = delete;

  // Why the mount could not be made (the test skips with it), or none.
  const std::optional<std::string>& unavailable_reason() const { return reason_; }

  // Ends every wait on the mount (each fails, "Transport endpoint is not connected") and detaches it.
  void cut();

 private:
  ThreadMountNamespace namespace_;
  std::filesystem::path folder_;
  int fuse_fd_ = -1;
  bool mounted_ = false;
  std::optional<std::string> reason_;
};

// The ids of the threads of a process, as /proc shows them now.
std::vector<int> thread_ids(int pid);
// The names of the threads of a process that wait on a FUSE file system now (where the kernel has them
// sleep, /proc/<pid>/task/<tid>/wchan), one entry per thread. A thread that waits for another's look up
// of the same name counts too: in a test only the dead mount keeps a look up waiting.
std::vector<std::string> threads_waiting_on_fuse(int pid);

}  // namespace zaltrin::test
