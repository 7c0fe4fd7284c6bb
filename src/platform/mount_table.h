#pragma once
// Which mount holds a path, and whether a look there may wait forever, told from the kernel's mount table
// (/proc/self/mountinfo) alone: the path itself is never looked at, so that the question never waits on a
// share whose server went away. The table is a kernel file, read again only when the kernel says that a
// mount came or went (poll's POLLPRI on the open table), so a question costs one poll while nothing is
// mounted or unmounted.
//
// mount_of takes the path by its text: made absolute, ".", ".." and repeated slashes resolved by text.
// reach follows the links on the way, looking only at what lies on a local disk or in memory: it stops at
// the first folder of a mount that may stop answering, so it never waits on a share either.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace zaltrin::platform {

struct Mount {
  std::string device;  // "major:minor" of the file system: bind mounts of one file system share it
  std::string point;   // where it is mounted, as this process sees it
  std::string type;    // "ext4", "nfs4", "fuse.sshfs", ...
};

// The mounts of a mountinfo text, in its order (a mount listed later lies over one listed earlier at
// the same point). Lines that do not read are left out.
std::vector<Mount> parse_mount_info(std::string_view text);

// The path made absolute (against the working folder) with ".", ".." and repeated or trailing slashes
// resolved by text alone; "" stays "".
std::string normal_path(std::string_view path);

// The mount that holds an absolute, normal path: the last one listed at the longest mount point that
// is the path or one of its folders. None when no mount point is (an empty table).
std::optional<Mount> mount_holding(const std::vector<Mount>& mounts, std::string_view path);

// Whether a look at a path on a file system of this type may wait until someone else answers: network
// file systems (NFS, SMB, sshfs, WebDAV, ...), FUSE file systems (their server is a program that may
// hang), and every type not known as a local disk's or memory's. Local disks answer, slowly at worst.
bool may_stop_answering(std::string_view type);

class MountTable {
 public:
  // Opens the table of this process's mount namespace. Without it every question has no answer.
  MountTable();
  MountTable(const MountTable&) = delete;
  MountTable& operator=(const MountTable&) = delete;

  // The mount that holds the path (see normal_path and mount_holding), from the table as it is now.
  std::optional<Mount> mount_of(std::string_view path);

  // Where a path leads, as far as it can be told without waiting: the mount that holds it, with the links
  // on the way followed (each looked at with lstat, on local mounts only), ".." taken as the kernel takes
  // it. The walk stops at the first folder that lies on a mount that may stop answering, that cannot be
  // looked at, or past MAX_LINKS links; what is left of the path is then taken by its text.
  struct Reached {
    std::string path;  // the path as far as it was followed, then by its text
    std::optional<Mount> mount;
  };
  Reached reach(std::string_view path);

  static constexpr int MAX_LINKS = 40;

 private:
  void read_if_changed();  // under mutex_
  std::optional<Mount> holding(std::string_view normal);

  std::mutex mutex_;
  UniqueFd table_;
  bool read_ = false;
  std::vector<Mount> mounts_;
};

}  // namespace zaltrin::platform
