#include "support/small_folder.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zaltrin::test {
namespace {

std::string failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Back to the mount namespace of the descriptor, which is closed; entering a namespace moves the thread to
// its root, so the working folder is entered again by its path.
void return_to_namespace(int& descriptor) {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  (void)::setns(descriptor, CLONE_NEWNS);
  if (!ec) std::filesystem::current_path(cwd, ec);
  ::close(descriptor);
  descriptor = -1;
}

}  // namespace

SmallFolder::SmallFolder(uint64_t bytes, bool allow_mount) {
  std::string mount_reason = "not asked for";
  if (allow_mount) {
    if (mount_tmpfs(bytes)) return;
    mount_reason = reason_;
  }
  if (limit_file_size(bytes)) {
    reason_.clear();
    return;
  }
  reason_ = "no tmpfs (" + mount_reason + ") and no file-size limit (" + reason_ + ")";
}

bool SmallFolder::mount_tmpfs(uint64_t bytes) {
  // The namespace is the thread's; the working folder is kept across the return to the old one.
  old_namespace_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (old_namespace_ < 0) {
    reason_ = failed("open /proc/thread-self/ns/mnt");
    return false;
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    reason_ = failed("unshare(CLONE_NEWNS)");
    ::close(old_namespace_);
    old_namespace_ = -1;
    return false;
  }
  // Nothing mounted from here on travels back to the namespace the thread came from.
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    reason_ = failed("mount --make-rprivate /");
  } else if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reason_ = failed("mount -t tmpfs");
  } else {
    kind_ = Kind::Tmpfs;
    return true;
  }
  return_to_namespace(old_namespace_);
  return false;
}

bool SmallFolder::limit_file_size(uint64_t bytes) {
  rlimit old{};
  if (::getrlimit(RLIMIT_FSIZE, &old) != 0) {
    reason_ = failed("getrlimit(RLIMIT_FSIZE)");
    return false;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGXFSZ, &ignore, &old_xfsz_) != 0) {
    reason_ = failed("sigaction(SIGXFSZ)");
    return false;
  }
  rlimit limited = old;
  limited.rlim_cur = std::min<rlim_t>(bytes, old.rlim_max);
  if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
    reason_ = failed("setrlimit(RLIMIT_FSIZE)");
    ::sigaction(SIGXFSZ, &old_xfsz_, nullptr);
    return false;
  }
  old_limit_ = old;
  kind_ = Kind::FileSizeLimit;
  return true;
}

SmallFolder::~SmallFolder() {
  if (kind_ == Kind::Tmpfs) {
    (void)::umount2(path().c_str(), MNT_DETACH);
    return_to_namespace(old_namespace_);  // the private namespace ends with its last user
  } else if (kind_ == Kind::FileSizeLimit) {
    (void)::setrlimit(RLIMIT_FSIZE, &*old_limit_);
    (void)::sigaction(SIGXFSZ, &old_xfsz_, nullptr);
  }
}

std::string SmallFolder::full_error() const {
  return kind_ == Kind::Tmpfs ? "No space left on device (os error 28)" : "File too large (os error 27)";
}

std::string SmallFolder::describe() const {
  switch (kind_) {
    case Kind::Tmpfs:
      return "tmpfs";
    case Kind::FileSizeLimit:
      return "RLIMIT_FSIZE";
    default:
      return "none: " + reason_;
  }
}

}  // namespace zaltrin::test
