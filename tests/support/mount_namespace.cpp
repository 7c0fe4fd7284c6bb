#include "support/mount_namespace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/program_run.h"

namespace zaltrin::test {
namespace {

std::string failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The file's inode flags are read or set through a descriptor of its own.
bool change_flags(const std::filesystem::path& file, int flag, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool changed = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (changed) {
    flags = on ? (flags | flag) : (flags & ~flag);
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

namespace {

// The file system's shutdown (ext4, XFS, F2FS): with its log flushed and nothing else written, or with
// nothing written at all.
constexpr unsigned long SHUTDOWN_REQUEST = _IOR('X', 125, uint32_t);
constexpr uint32_t SHUTDOWN_LOG_FLUSH = 1;
constexpr uint32_t SHUTDOWN_NO_LOG_FLUSH = 2;
// The journal's commit interval, in seconds, of a disk whose journal goes to it only when flushed: longer
// than any test.
constexpr const char* NO_PERIODIC_COMMIT = "commit=3600";

std::optional<std::string> run_tool(const std::string& program, const std::vector<std::string>& args) {
  const ProgramRun run = run_program(program, args);
  if (run.exit_code == 0) return std::nullopt;
  return program + " failed: " + run.err;
}

}  // namespace

DiskImage::DiskImage(const std::filesystem::path& work_dir, DiskOptions options)
    : image_(work_dir / "disk.img"), root_(work_dir / "disk"), journal_(options.journal) {
  std::filesystem::create_directories(root_);
  if (options.own_namespace) reason_ = namespace_.enter();
  if (!reason_)
    reason_ = run_tool("/usr/bin/truncate", {"-s", std::to_string(options.megabytes) + "M", image_});
  if (!reason_) reason_ = run_tool("/usr/sbin/mkfs.ext4", {"-q", "-F", image_});
  if (!reason_) reason_ = mount();
}

DiskImage::~DiskImage() {
  if (mounted_) (void)::umount2(root_.c_str(), MNT_DETACH);
}

std::optional<std::string> DiskImage::mount() {
  const std::string options =
      journal_ == DiskJournal::OnFlushOnly ? std::string("loop,") + NO_PERIODIC_COMMIT : "loop";
  auto why = run_tool("/usr/bin/mount", {"-t", "ext4", "-o", options, image_, root_});
  mounted_ = !why;
  return why;
}

std::optional<std::string> DiskImage::flush() {
  const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed("open " + root_.string());
  const bool flushed = ::syncfs(fd) == 0;
  auto why = flushed ? std::nullopt : std::optional(failed("syncfs " + root_.string()));
  ::close(fd);
  return why;
}

std::optional<std::string> DiskImage::make_read_only() {
  if (::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    return failed("mount -o remount,ro " + root_.string());
  return std::nullopt;
}

std::optional<std::string> DiskImage::unplug() {
  if (::umount2(root_.c_str(), 0) != 0) return failed("umount " + root_.string());
  mounted_ = false;
  return std::nullopt;
}

std::optional<std::string> DiskImage::shut_down(uint32_t how) {
  const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed("open " + root_.string());
  const bool down = ::ioctl(fd, SHUTDOWN_REQUEST, &how) == 0;
  auto why = down ? std::nullopt : std::optional(failed("shutdown of " + root_.string()));
  ::close(fd);
  return why;
}

std::optional<std::string> DiskImage::power_cut() {
  if (auto why = shut_down(SHUTDOWN_LOG_FLUSH)) return why;
  return mount_again();
}

std::optional<std::string> DiskImage::cut_power() {
  return shut_down(SHUTDOWN_NO_LOG_FLUSH);
}

std::optional<std::string> DiskImage::mount_again() {
  if (::umount2(root_.c_str(), 0) != 0) return failed("umount " + root_.string());
  mounted_ = false;
  return mount();
}

OverlayMount::OverlayMount(const std::filesystem::path& upper, const std::filesystem::path& merged,
                           const std::filesystem::path& work_dir)
    : merged_(merged) {
  const auto lower = work_dir / "overlay-lower";
  const auto work = work_dir / "overlay-work";
  std::filesystem::create_directories(lower);
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(merged);
  reason_ = namespace_.enter();
  const std::string options =
      "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
  if (!reason_ && ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0)
    reason_ = failed("mount -t overlay");
}

OverlayMount::~OverlayMount() {
  if (!reason_) (void)::umount2(merged_.c_str(), MNT_DETACH);
}

Undeletable::Undeletable(const std::filesystem::path& file) : file_(file) {
  if (!change_flags(file, FS_IMMUTABLE_FL, true)) reason_ = failed("chattr +i " + file.string());
}

Undeletable::~Undeletable() {
  if (!reason_) (void)change_flags(file_, FS_IMMUTABLE_FL, false);
}

AppendOnly::AppendOnly(const std::filesystem::path& folder) : folder_(folder) {
  if (!change_flags(folder, FS_APPEND_FL, true)) reason_ = failed("chattr +a " + folder.string());
}

AppendOnly::~AppendOnly() {
  if (!reason_) (void)change_flags(folder_, FS_APPEND_FL, false);
}

}  // namespace zaltrin::test
