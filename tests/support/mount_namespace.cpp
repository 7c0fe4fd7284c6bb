#include "support/mount_namespace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zaltrin::test {
namespace {

std::string failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The file's inode flags are read or set through a descriptor of its own.
bool change_flags(const std::filesystem::path& file, bool immutable) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool changed = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (changed) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    changed = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  const int error_number = errno;
  ::close(fd);
  errno = error_number;
  return changed;
}

}  // namespace

std::optional<std::string> ThreadMountNamespace::enter() {
  old_namespace_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (old_namespace_ < 0) return failed("open /proc/thread-self/ns/mnt");
  std::optional<std::string> why;
  if (::unshare(CLONE_NEWNS) != 0) {
    why = failed("unshare(CLONE_NEWNS)");
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // Nothing mounted from here on travels back to the namespace the thread came from.
    why = failed("mount --make-rprivate /");
  } else {
    return std::nullopt;
  }
  ::close(old_namespace_);
  old_namespace_ = -1;
  return why;
}

// Entering a namespace moves the thread to its root, so the working folder is entered again by its path.
ThreadMountNamespace::~ThreadMountNamespace() {
  if (old_namespace_ < 0) return;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  (void)::setns(old_namespace_, CLONE_NEWNS);
  if (!ec) std::filesystem::current_path(cwd, ec);
  ::close(old_namespace_);
}

BindMount::BindMount(const std::filesystem::path& from, const std::filesystem::path& to) : to_(to) {
  reason_ = namespace_.enter();
  if (!reason_ && ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
    reason_ = failed("mount --bind");
}

BindMount::~BindMount() {
  if (!reason_) (void)::umount2(to_.c_str(), MNT_DETACH);
}

Undeletable::Undeletable(const std::filesystem::path& file) : file_(file) {
  if (!change_flags(file, true)) reason_ = failed("chattr +i " + file.string());
}

Undeletable::~Undeletable() {
  if (!reason_) (void)change_flags(file_, false);
}

}  // namespace zaltrin::test
