#include "support/dead_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace zaltrin::test {

DeadMount::DeadMount(const std::filesystem::path& folder) : folder_(folder) {
  if ((reason_ = namespace_.enter())) return;
  fuse_fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse_fd_ < 0) {
    reason_ = std::string("open /dev/fuse: ") + std::strerror(errno);
    return;
  }
  // The root's mode and owner come from the options: the kernel asks the server nothing to mount.
  const std::string options = "fd=" + std::to_string(fuse_fd_) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("dead", folder.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reason_ = std::string("mount -t fuse: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

DeadMount::~DeadMount() {
  cut();
}

void DeadMount::cut() {
  // Closing the server's end aborts the connection: every request waiting on it fails at once.
  if (fuse_fd_ >= 0) ::close(fuse_fd_);
  fuse_fd_ = -1;
  if (mounted_) (void)::umount2(folder_.c_str(), MNT_DETACH);
  mounted_ = false;
}

std::vector<int> thread_ids(int pid) {
  std::vector<int> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ids.push_back(std::stoi(it->path().filename().string()));
  return ids;
}

namespace {

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::vector<std::string> threads_waiting_on_fuse(int pid) {
  std::vector<std::string> names;
  for (int tid : thread_ids(pid)) {
    const std::filesystem::path task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    // A request waits for the server's first answer in fuse_get_req, later ones in request_wait_answer;
    // a look up of a name that another thread is looking up there waits for that one in d_alloc_parallel.
    const std::string wchan = first_line(task / "wchan");
    if (wchan.starts_with("fuse") || wchan == "request_wait_answer" || wchan == "d_alloc_parallel")
      names.push_back(first_line(task / "comm"));
  }
  return names;
}

}  // namespace zaltrin::test
