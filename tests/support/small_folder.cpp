/*
 * Tries a tmpfs first and falls back to a file-size limit; kind_ records which took effect, and
 * the destructor and message texts branch on it. A failed attempt leaves its cause in reason_,
 * which the constructor clears or joins into one text. kind_ is set only once an attempt has fully
 * succeeded, so the destructor never undoes a step that failed.
 */
#include "support/small_folder.h"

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

}  // namespace

SmallFolder::SmallFolder(uint64_t bytes, bool allow_mount) {
  std::string mount_reason = "not asked for";
  if (allow_mount) {
    if (mount_tmpfs(bytes)) return;
    // Kept aside because limit_file_size overwrites reason_ when it fails too.
    mount_reason = reason_;
  }
  if (limit_file_size(bytes)) {
    reason_.clear();
    return;
  }
  reason_ = "no tmpfs (" + mount_reason + ") and no file-size limit (" + reason_ + ")";
}

bool SmallFolder::mount_tmpfs(uint64_t bytes) {
  if (auto refused = namespace_.enter()) {
    reason_ = *refused;
    return false;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reason_ = failed("mount -t tmpfs");
    return false;
  }
  kind_ = Kind::Tmpfs;
  return true;
}

bool SmallFolder::limit_file_size(uint64_t bytes) {
  rlimit old{};
  if (::getrlimit(RLIMIT_FSIZE, &old) != 0) {
    reason_ = failed("getrlimit(RLIMIT_FSIZE)");
    return false;
  }
  // The default action of SIGXFSZ ends the process; ignored, the write returns EFBIG instead. This
  // comes before the limit so that no write meets the limit with the default action.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (::sigaction(SIGXFSZ, &ignore, &old_xfsz_) != 0) {
    reason_ = failed("sigaction(SIGXFSZ)");
    return false;
  }
  rlimit limited = old;
  // Only the soft limit drops, capped at the hard one, so the destructor can raise it again
  // without privilege.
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

// MNT_DETACH unmounts even while files in the folder are still open.
SmallFolder::~SmallFolder() {
  if (kind_ == Kind::Tmpfs) {
    (void)::umount2(path().c_str(), MNT_DETACH);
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
