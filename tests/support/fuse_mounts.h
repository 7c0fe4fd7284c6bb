#pragma once
// File systems that lie, served by Debian's FUSE programs, for the calling thread only: the thread enters a
// mount namespace of its own (support/mount_namespace.h), so only it and the threads and processes it starts
// see the mount. Root or CAP_SYS_ADMIN, /dev/fuse, and the program (bindfs, fusefat).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/mount_namespace.h"

namespace zaltrin::test {

// A FUSE program run in the foreground whose last argument is the mount point; the mount is ready when the
// constructor returns, and goes (with the program) with the object.
class FuseProgramMount {
 public:
  FuseProgramMount(std::vector<std::string> argv, const std::filesystem::path& mount_point);
  ~FuseProgramMount();
  FuseProgramMount(const FuseProgramMount&) = delete;
  FuseProgramMount& operator=(const FuseProgramMount&) = delete;

  // Why the mount could not be made (the test skips with it), or none.
  const std::optional<std::string>& unavailable_reason() const { return reason_; }

 private:
  ThreadMountNamespace namespace_;
  std::filesystem::path mount_point_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::optional<std::string> reason_;
};

// bindfs's view of `from` at `to`, with its default caching: the kernel keeps what the view said of a
// name and of a file's attributes for a while, as NFS, SMB and sshfs do, so a file renamed away in `from`
// still looks present in `to` until the cache expires, though it can no longer be opened there.
class CachingView {
 public:
  CachingView(const std::filesystem::path& from, const std::filesystem::path& to);
  const std::optional<std::string>& unavailable_reason() const { return mount_.unavailable_reason(); }

 private:
  FuseProgramMount mount_;
};

// An sftp share of `from` on this machine at `to`, as sshfs shows it (with its caches of names and
// attributes): an sshd of the test's own on 127.0.0.1 (a free port, a host key and a login key made for it,
// in `work_dir`), reached by sshfs as root. The server and the mount live for the object and are seen by
// the calling thread alone (the server's /run/sshd is a tmpfs of the thread's mount namespace). Debian's
// openssh-server and sshfs.
class SftpShare {
 public:
  SftpShare(const std::filesystem::path& from, const std::filesystem::path& to,
            const std::filesystem::path& work_dir);
  ~SftpShare();
  SftpShare(const SftpShare&) = delete;
  SftpShare& operator=(const SftpShare&) = delete;

  const std::optional<std::string>& unavailable_reason() const {
    return reason_ || !mount_ ? reason_ : mount_->unavailable_reason();
  }

 private:
  std::optional<std::string> start_server(const std::filesystem::path& work_dir, int port);

  ThreadMountNamespace namespace_;
  pid_t server_ = -1;
  std::optional<std::string> reason_;
  std::optional<FuseProgramMount> mount_;
};

// A FAT file system in an image file (mkfs.vfat) read and written through FUSE (fusefat), mounted at
// `work_dir`/fat: a recorder's card as a FUSE driver shows it. It refuses hard links and the rename that
// keeps its target, rewrites a file's times when it is renamed, and refuses names with : ? \ and the like.
class FatCard {
 public:
  explicit FatCard(const std::filesystem::path& work_dir, unsigned megabytes = 32);
  const std::optional<std::string>& unavailable_reason() const {
    return reason_ ? reason_ : mount_->unavailable_reason();
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path image_;
  std::filesystem::path root_;
  std::optional<std::string> reason_;
  std::optional<FuseProgramMount> mount_;
};

}  // namespace zaltrin::test
