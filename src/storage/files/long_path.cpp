#include "storage/files/long_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "util/files.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::storage {
namespace {

// Only '/' separates the names of a path, as the file system splits it: a backslash is part of a name.
bool is_separator(char c) {
  return c == '/';
}

// The file system cannot do what was asked this way (but may another). A rename's EPERM is a refusal of
// the rename itself (an append-only or sticky folder, an immutable file), which no other way may get
// round; a hard link's EPERM is also how a file system without hard links (FAT) says so, and its EACCES how
// a share does whose server's disk has none (sftp to a FAT disk).
bool cannot_rename_without_replacing(int error_number) {
  return error_number == EINVAL || error_number == ENOSYS || error_number == ENOTSUP ||
         error_number == EOPNOTSUPP;
}
bool cannot_link(int error_number) {
  return cannot_rename_without_replacing(error_number) || error_number == EPERM || error_number == EACCES;
}

// A name relative to a folder: `at` is an open folder, or AT_FDCWD for a path.
struct Name {
  int at;
  const char* name;
};

std::expected<void, int> rename_keeping_target(Name from, Name to) {
  if (::renameat2(from.at, from.name, to.at, to.name, RENAME_NOREPLACE) != 0) return std::unexpected(errno);
  return {};
}

// ---- what each file system keeps ------------------------------------------------------------------

// The file systems, by device, known to keep every name they are given (a view that refuses every
// deletion), with the refusal's error number.
class KeptNames {
 public:
  void note(dev_t device, int error_number) {
    std::lock_guard lock(mutex_);
    kept_.try_emplace(device, error_number);
  }
  std::optional<int> refusal(dev_t device) {
    std::lock_guard lock(mutex_);
    const auto found = kept_.find(device);
    if (found == kept_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::mutex mutex_;
  std::map<dev_t, int> kept_;
};

KeptNames& kept_names() {
  static KeptNames kept;
  return kept;
}

std::optional<dev_t> device_of(Name name) {
  struct stat info {};
  if (::fstatat(name.at, name.name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info.st_dev;
}

// A rename is done only when the old name is gone: a folder that lets a name be added but not removed
// (append-only, or sticky with another account's file) keeps the file under its old name alone. A file
// system that does not let the second name go either keeps both: it is noted, and no link is made there
// again.
std::expected<void, int> link_then_unlink(Name from, Name to) {
  if (::linkat(from.at, from.name, to.at, to.name, 0) != 0) return std::unexpected(errno);
  if (::unlinkat(from.at, from.name, 0) != 0) {
    const int error_number = errno;
    if (::unlinkat(to.at, to.name, 0) != 0) {
      if (const auto device = device_of(to)) kept_names().note(*device, error_number);
    }
    return std::unexpected(error_number);
  }
  return {};
}

// ---- a look, then a rename ------------------------------------------------------------------------

// The folders into which a look then a rename is under way, by device and inode.
struct FolderRenames {
  std::mutex mutex;
  std::condition_variable released;
  std::set<util::FileId> held;
};

FolderRenames& folder_renames() {
  static FolderRenames renames;
  return renames;
}

// A folder held for a look then a rename while this lives: another one into the same folder waits for it,
// so that no writer of ours takes the name between the look and the rename; nothing else waits.
class FolderReservation {
 public:
  explicit FolderReservation(util::FileId folder) : folder_(folder) {
    FolderRenames& renames = folder_renames();
    std::unique_lock lock(renames.mutex);
    renames.released.wait(lock, [&] { return !renames.held.contains(folder_); });
    renames.held.insert(folder_);
  }
  ~FolderReservation() {
    FolderRenames& renames = folder_renames();
    std::lock_guard lock(renames.mutex);
    renames.held.erase(folder_);
    renames.released.notify_all();
  }
  FolderReservation(const FolderReservation&) = delete;
  FolderReservation& operator=(const FolderReservation&) = delete;

 private:
  util::FileId folder_;
};

// The folder a name is in, as device and inode.
std::expected<util::FileId, int> folder_of(Name name) {
  struct stat info {};
  if (name.at != AT_FDCWD) {
    if (::fstat(name.at, &info) != 0) return std::unexpected(errno);
    return util::file_id(info);
  }
  const std::string folder(parent_of(name.name).value_or("."));
  if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0) return std::unexpected(errno);
  return util::file_id(info);
}

std::expected<void, int> look_then_rename(Name from, Name to) {
  ZTRY(folder, folder_of(to));  // looked at with nothing held
  const FolderReservation held(folder);
  struct stat existing {};
  if (::fstatat(to.at, to.name, &existing, AT_SYMLINK_NOFOLLOW) == 0) return std::unexpected(EEXIST);
  if (errno != ENOENT) return std::unexpected(errno);
  if (::renameat(from.at, from.name, to.at, to.name) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> rename_without_replacing(Name from, Name to, NoReplaceMethod first) {
  if (first == NoReplaceMethod::Rename) {
    auto renamed = rename_keeping_target(from, to);
    if (renamed || !cannot_rename_without_replacing(renamed.error())) return renamed;
  }
  const auto device = device_of(from);
  if (first != NoReplaceMethod::LookThenRename && device && !kept_names().refusal(*device)) {
    auto linked = link_then_unlink(from, to);
    if (linked || !cannot_link(linked.error())) return linked;
  }
  return look_then_rename(from, to);
}

}  // namespace

std::optional<std::string_view> file_name_of(std::string_view path) {
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      last = std::string_view();  // marks a parent component: no file name
    } else if (!part.empty() && part != ".") {
      last = part;
    }
    start = end + 1;
  }
  if (!last || last->empty()) return std::nullopt;
  return last;
}

std::optional<std::string_view> parent_of(std::string_view path) {
  const bool rooted = !path.empty() && is_separator(path[0]);
  const size_t head = rooted ? 1 : 0;
  // Byte ends of the components after the root; "." is passed over except at the start of a path
  // without a root, where it names the current folder.
  std::vector<size_t> ends;
  size_t start = head;
  while (start < path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && (part != "." || (ends.empty() && !rooted && start == head))) ends.push_back(end);
    start = end + 1;
  }
  if (ends.empty()) return std::nullopt;
  return path.substr(0, ends.size() >= 2 ? ends[ends.size() - 2] : head);
}

std::string file_name_text(std::string_view path) {
  return util::utf8_lossy(file_name_of(path).value_or(path));
}

std::optional<int> names_kept_on(dev_t device) {
  return kept_names().refusal(device);
}

void note_names_kept(dev_t device, int error_number) {
  kept_names().note(device, error_number);
}

std::string normalize_path_key(std::string_view path) {
  std::string key(path);
  while (!key.empty() && key.back() == '/') key.pop_back();
  // Letter case stays: Linux tells /Rec and /rec apart, and so does the key.
  return key;
}

bool is_inside_folder(std::string_view path, std::string_view folder) {
  if (util::trim_unicode(folder).empty()) return false;
  const std::string a = normalize_path_key(path);
  const std::string b = normalize_path_key(folder);
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

std::string extended_length_path(std::string_view path) {
  return std::string(path);
}

std::expected<void, int> rename_without_replacing(std::string_view from, std::string_view to,
                                                  NoReplaceMethod first) {
  const std::string source = extended_length_path(from);
  const std::string target = extended_length_path(to);
  return rename_without_replacing(Name{AT_FDCWD, source.c_str()}, Name{AT_FDCWD, target.c_str()}, first);
}

std::expected<void, int> rename_in_folder_without_replacing(int folder, const std::string& from,
                                                            const std::string& to) {
  return rename_without_replacing(Name{folder, from.c_str()}, Name{folder, to.c_str()},
                                  NoReplaceMethod::Rename);
}

}  // namespace zaltrin::storage
