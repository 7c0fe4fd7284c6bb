#pragma once
// Mounts that only the calling thread sees: the thread enters a mount namespace of its own, with every
// mount private, and returns to its old namespace at scope end (the private one ends with its last user,
// taking its mounts along). Root or CAP_SYS_ADMIN. Use from the test's own thread, and run the code under
// test on that thread.
#include <filesystem>
#include <optional>
#include <string>

namespace zaltrin::test {

class ThreadMountNamespace {
 public:
  ThreadMountNamespace() = default;
  ~ThreadMountNamespace();
  ThreadMountNamespace(const ThreadMountNamespace&) = delete;
  ThreadMountNamespace& operator=(const ThreadMountNamespace&) = delete;

  // Enters the namespace; why not, or none.
  std::optional<std::string> enter();
  bool entered() const { return old_namespace_ >= 0; }

 private:
  int old_namespace_ = -1;
};

// `to` shows the folder `from` (a bind mount) for the life of the object, to the calling thread only.
class BindMount {
 public:
  BindMount(const std::filesystem::path& from, const std::filesystem::path& to);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  // Why the mount could not be made (the test skips with it), or none.
  const std::optional<std::string>& unavailable_reason() const { return reason_; }

 private:
  ThreadMountNamespace namespace_;
  std::filesystem::path to_;
  std::optional<std::string> reason_;
};

// An ext4 file system of its own, in an image file on a loop device, mounted at `root` for the calling
// thread only (Debian's mkfs.ext4 and mount). power_cut() leaves the disk as a power cut would at that
// moment, and mounts it again to be read.
// How a disk image's journal goes to the disk: on its own every few seconds (ext4's default), or only when
// a flush (fsync, syncfs) asks for it, so that a power cut loses every change nobody flushed however recent.
enum class DiskJournal { Periodic, OnFlushOnly };

struct DiskOptions {
  unsigned megabytes = 64;
  DiskJournal journal = DiskJournal::Periodic;
  // A second disk of the test goes into the namespace of the first (false), so that each is mounted once.
  bool own_namespace = true;
};

class DiskImage {
 public:
  explicit DiskImage(const std::filesystem::path& work_dir, DiskOptions options = {});
  ~DiskImage();
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;

  // Why the disk could not be made (the test skips with it), or none.
  const std::optional<std::string>& unavailable_reason() const { return reason_; }
  const std::filesystem::path& root() const { return root_; }

  // Writes everything to the disk (syncfs). Why that failed, or none.
  std::optional<std::string> flush();

  // Mounts the disk read-only from now on (a write-protected card). Why that failed, or none.
  std::optional<std::string> make_read_only();

  // The drive unplugged: the disk unmounted, its mount point left as an empty folder. Why that failed, or
  // none.
  std::optional<std::string> unplug();
  // The drive plugged in again: the disk mounted at its mount point. Why that failed, or none.
  std::optional<std::string> plug_in() { return mount(); }

  // The file system's own shutdown with the changes its journal holds written (what is in the page cache
  // only is lost), then a mount of what the disk holds (its journal replayed). Why that failed, or none.
  std::optional<std::string> power_cut();

  // The power goes at this moment: the file system shuts down with nothing more written, not even what
  // its journal holds and has not committed, and every later access to it fails. The disk stays mounted
  // until mount_again (the files the test holds open there can be closed meanwhile).
  std::optional<std::string> cut_power();
  // The disk unmounted and mounted again, to be read as the cut left it. Why that failed, or none.
  std::optional<std::string> mount_again();

 private:
  std::optional<std::string> mount();
  std::optional<std::string> shut_down(uint32_t how);

  ThreadMountNamespace namespace_;
  std::filesystem::path image_;
  std::filesystem::path root_;
  DiskJournal journal_ = DiskJournal::Periodic;
  bool mounted_ = false;
  std::optional<std::string> reason_;
};

// An overlay at `merged` with `upper` as its upper layer (over an empty lower layer made in `work_dir`),
// for the calling thread only: every file in `upper` shows in `merged` under another device number.
class OverlayMount {
 public:
  OverlayMount(const std::filesystem::path& upper, const std::filesystem::path& merged,
               const std::filesystem::path& work_dir);
  ~OverlayMount();
  OverlayMount(const OverlayMount&) = delete;
  OverlayMount& operator=(const OverlayMount&) = delete;

  const std::optional<std::string>& unavailable_reason() const { return reason_; }

 private:
  ThreadMountNamespace namespace_;
  std::filesystem::path merged_;
  std::optional<std::string> reason_;
};

// A file that no one may delete or change, not even root (the immutable attribute of ext4, XFS, Btrfs and
// others), for the life of the object: a write-protected card, say.
class Undeletable {
 public:
  explicit Undeletable(const std::filesystem::path& file);
  ~Undeletable();
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;

  // Why the file could not be made so (the test skips with it), or none.
  const std::optional<std::string>& unavailable_reason() const { return reason_; }

 private:
  std::filesystem::path file_;
  std::optional<std::string> reason_;
};

// A folder that takes new names but gives none up, not even to root (the append-only attribute): a file
// in it can be neither renamed out nor deleted, while a link to it can be added. For the life of the
// object.
class AppendOnly {
 public:
  explicit AppendOnly(const std::filesystem::path& folder);
  ~AppendOnly();
  AppendOnly(const AppendOnly&) = delete;
  AppendOnly& operator=(const AppendOnly&) = delete;

  // Why the folder could not be made so (the test skips with it), or none.
  const std::optional<std::string>& unavailable_reason() const { return reason_; }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> reason_;
};

}  // namespace zaltrin::test
