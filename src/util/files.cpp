#include "util/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <iterator>
#include <mutex>
#include <random>
#include <set>

#include "util/given_up.h"
#include "util/os_error.h"
#include "util/try.h"

namespace zaltrin::util {
namespace {

namespace fs = std::filesystem;

constexpr int TEMP_NAME_ATTEMPTS = 64;
// The links followed from the path given to the file written, as the kernel's own limit (MAXSYMLINKS).
constexpr int MAX_LINK_HOPS = 40;

constexpr std::string_view TEMP_PREFIX = ".zaltrin-";
constexpr std::string_view TEMP_SUFFIX = ".tmp";
constexpr size_t TEMP_HEX_DIGITS = 16;
constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// ".zaltrin-<16 hex digits>.tmp": 30 bytes, so it fits beside a target of any permitted name length.
std::string temp_name() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  uint64_t bits = random();
  std::string name(TEMP_PREFIX);
  for (size_t i = 0; i < TEMP_HEX_DIGITS; ++i, bits >>= 4) name.push_back(HEX_DIGITS[bits & 0xf]);
  return name.append(TEMP_SUFFIX);
}

// Whether this process may follow the link at path (its own lstat in info) as the kernel's
// protected_symlinks rule would let it: in a sticky world-writable folder, a shared one such as /tmp,
// only a link of this process's user or of the folder's owner; anywhere else, any link. Another account
// can put a link into such a folder under a name we write to, pointing at a file of ours.
std::expected<void, std::string> may_follow_link(const fs::path& path, const struct stat& info) {
  if (info.st_uid == ::geteuid()) return {};
  const fs::path folder = path.parent_path();
  struct stat folder_info {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &folder_info) != 0)
    return std::unexpected(os_error_text(errno));
  constexpr mode_t SHARED = S_ISVTX | S_IWOTH;
  if ((folder_info.st_mode & SHARED) != SHARED || folder_info.st_uid == info.st_uid) return {};
  return std::unexpected(fmt::format(FOREIGN_LINK_REFUSED, path.string()));
}

// The file that a write of path replaces: path itself, or the end of the chain of symbolic links it
// names, each relative link read against the folder that holds it, each link judged by may_follow_link.
// A path that cannot be looked at is given back as it is: creating or renaming over it then reports why.
std::expected<fs::path, std::string> final_target(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    ZCHECK(may_follow_link(current, info));
    std::error_code ec;
    const fs::path link = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return std::unexpected(os_error_text(ELOOP));
}

// Only a regular file is replaced, or made where nothing stands: renaming over a named pipe, a socket or
// a device would put a regular file in its place. A folder is refused as the rename would refuse it.
std::expected<void, std::string> may_replace(const fs::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  return std::unexpected(fmt::format(NOT_A_FILE_REFUSED, target.string()));
}

// A new temporary file beside the target, open for writing; its path in temp.
std::expected<int, int> create_temp_beside(const std::filesystem::path& target, std::filesystem::path& temp) {
  for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
    temp = target.parent_path() / temp_name();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Whether a failed change of a file's mode says that its file system keeps no modes of its own (FAT: the
// kernel's vfat answers EPERM, FUSE drivers such as fusefat ENOSYS), so that every file there has the
// mode the mount gives it. The file changed is always one this process has just made, so EPERM means
// no other refusal.
bool file_system_keeps_no_modes(int error_number) {
  return error_number == ENOSYS || error_number == EPERM || error_number == EOPNOTSUPP;
}

// The bytes in the open temporary file, on the disk, with the replaced file's permission bits where its
// file system keeps them; the file is closed in every case. 0 or the errno of the first failure.
int fill_and_close(int fd, const std::filesystem::path& target, std::string_view bytes) {
  int error = write_all(fd, bytes);
  struct stat existing {};
  if (error == 0 && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(fd, existing.st_mode & 0777) != 0 && !file_system_keeps_no_modes(errno)) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  return flush_and_close(fd);
}

// The temporary files of writes that failed and could not remove them (their share stopped answering
// in the middle of the write): removed by the next write into their folder that succeeds, which shows
// the folder answers again. Each name is one that write made and gave up, so no writer holds it.
class TempFilesLeft {
 public:
  void add(const fs::path& temp) {
    std::lock_guard lock(mutex_);
    left_.insert(temp);
  }

  // Tries again to remove those in folder; forgets each that is gone.
  void remove_in(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    for (auto temp = left_.begin(); temp != left_.end();) {
      const bool gone = temp->parent_path() == folder && (::unlink(temp->c_str()) == 0 || errno == ENOENT);
      temp = gone ? left_.erase(temp) : std::next(temp);
    }
  }

 private:
  std::mutex mutex_;
  std::set<fs::path> left_;
};

TempFilesLeft& temp_files_left() {
  static auto& left = *new TempFilesLeft();  // never destroyed: writes may run at exit
  return left;
}

}  // namespace

int write_all(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    written += static_cast<size_t>(n);
  }
  return 0;
}

int flush_and_close(int fd) {
  int error = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

FileId file_id(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::expected<void, int> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  auto synced = sync_folder(fd);
  ::close(fd);
  return synced;
}

std::expected<void, int> sync_folder(int folder_fd) {
  // A file system that keeps no folder to flush (it says so with EINVAL) has nothing more to write.
  if (::fsync(folder_fd) != 0 && errno != EINVAL) return std::unexpected(errno);
  return {};
}

std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  ZTRY(target, final_target(path));
  ZCHECK(may_replace(target));
  std::filesystem::path temp;
  const auto fd = create_temp_beside(target, temp);
  if (!fd) return std::unexpected(os_error_text(fd.error()));
  int error = fill_and_close(*fd, target, bytes);
  // A caller told that the write did not answer never sees it done after all.
  if (error == 0 && work_given_up()) error = ECANCELED;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    if (::unlink(temp.c_str()) != 0) temp_files_left().add(temp);
    return std::unexpected(os_error_text(error));
  }
  // The rename reaches the disk too; a folder that cannot be flushed changes nothing about the result.
  (void)sync_folder(target.parent_path());
  temp_files_left().remove_in(target.parent_path());
  return {};
}

bool name_refused(int error_number) {
  return error_number == EINVAL || error_number == EPERM || error_number == EILSEQ;
}

std::expected<bool, int> folder_takes_name(const std::filesystem::path& folder, std::string_view name) {
  fs::path trial;
  for (int attempt = 0;; ++attempt) {
    trial = folder / temp_name();
    if (::mkdir(trial.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt + 1 == TEMP_NAME_ATTEMPTS) return std::unexpected(errno);
  }
  const fs::path file = trial / std::string(name);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    ::close(fd);
    ::unlink(file.c_str());
  }
  ::rmdir(trial.c_str());
  if (error == 0) return true;
  if (name_refused(error)) return false;
  return std::unexpected(error);
}

bool is_whole_file_temp_name(std::string_view name) {
  if (name.size() != TEMP_PREFIX.size() + TEMP_HEX_DIGITS + TEMP_SUFFIX.size()) return false;
  if (!name.starts_with(TEMP_PREFIX) || !name.ends_with(TEMP_SUFFIX)) return false;
  const std::string_view digits = name.substr(TEMP_PREFIX.size(), TEMP_HEX_DIGITS);
  return digits.find_first_not_of(HEX_DIGITS) == std::string_view::npos;
}

void remove_files_named(const std::filesystem::path& folder, bool (*ours)(std::string_view name)) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->symlink_status(ignored).type() == fs::file_type::regular && ours(it->path().filename().string()))
      fs::remove(it->path(), ignored);
  }
}

void remove_leftover_temp_files(const std::filesystem::path& folder) {
  // A write onto a link made its temporary file beside the file the link chain ends in.
  std::set<fs::path> folders{folder};
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_symlink(ignored)) continue;
    if (auto target = final_target(it->path())) folders.insert(target->parent_path());
  }
  for (const fs::path& each : folders) remove_files_named(each, is_whole_file_temp_name);
}

namespace {

// The inode's generation, which local file systems (ext4, XFS, Btrfs, tmpfs) change when they give a freed
// inode to a new file; 0 where it cannot be read (FUSE, shares).
uint32_t inode_generation(const char* folder) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) generation = 0;
  ::close(fd);
  return static_cast<uint32_t>(generation);
}

}  // namespace

void OncePerFolder::run(const std::filesystem::path& folder, const std::function<void()>& work) {
  struct statx info {};
  const char* path = folder.empty() ? "." : folder.c_str();
  if (::statx(AT_FDCWD, path, 0, STATX_INO | STATX_BTIME, &info) != 0) return;
  // A folder removed and made again may get the same inode, within the file system's clock tick even the
  // same birth time: the inode's generation tells the new folder from the old where the file system keeps
  // one, its birth time where it keeps that.
  const Key key{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, inode_generation(path),
                (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec : 0,
                (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_nsec : 0u};
  std::shared_ptr<std::once_flag> once;
  {
    std::lock_guard lock(mutex_);
    auto& flag = folders_[key];
    if (!flag) flag = std::make_shared<std::once_flag>();
    once = flag;
  }
  std::call_once(*once, work);
}

}  // namespace zaltrin::util
