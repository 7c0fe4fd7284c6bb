#include "storage/storage_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include "platform/regular_file.h"
#include "storage/long_path.h"
#include "storage/same_contents.h"
#include "util/files.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::storage {
namespace {

// Folders deeper than this are not walked up to the end: no real tree comes near it.
constexpr int MAX_FOLDER_DEPTH = 4096;

// A path as the file system splits it, by '/' alone (a backslash is part of a name here): the folder that
// holds it ("" for a bare name) and its name ("" when it ends in a slash).
std::string folder_of(std::string_view path) {
  std::filesystem::path named(path);
  if (!named.has_filename()) named = named.parent_path();
  return named.parent_path().string();
}
std::string name_in_folder(std::string_view path) {
  return std::filesystem::path(path).filename().string();
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The copy as its own directory entry: opened only when that entry is a regular file (a named pipe is
// never opened), and never through a link; the open file is the entry that was looked at.
platform::UniqueFd open_copy(const std::string& path, struct stat& info) {
  const std::string name = extended_length_path(path);
  struct stat entry {};
  if (::lstat(name.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return {};
  platform::UniqueFd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !same_file(info, entry)) return {};
  return file;
}

// ---- removal warnings ----------------------------------------------------------------------------

// The deletions refused so far, each with what it was refused with, so that a refusal is logged once
// until it or its file changes.
class RefusedRemovals {
 public:
  // Whether this refusal of source is news.
  bool note(const std::string& source, int error_number) {
    const State state{error_number, stamp_at(source)};
    std::lock_guard lock(mutex_);
    if (refused_.size() >= MAX_REMEMBERED && !refused_.contains(source)) refused_.clear();
    auto [at, inserted] = refused_.try_emplace(source, state);
    if (inserted) return true;
    if (at->second == state) return false;
    at->second = state;
    return true;
  }

  void forget(const std::string& source) {
    std::lock_guard lock(mutex_);
    refused_.erase(source);
  }

 private:
  struct State {
    int error_number = 0;
    std::optional<FileStamp> file;
    bool operator==(const State&) const = default;
  };
  static constexpr size_t MAX_REMEMBERED = 4096;  // forgetting costs one more line each
  std::mutex mutex_;
  std::unordered_map<std::string, State> refused_;
};

RefusedRemovals& refused_removals() {
  static RefusedRemovals refusals;
  return refusals;
}

// A refused deletion, said once until the refusal or the file changes.
SourceRemoval refused(const std::string& source, int error_number) {
  if (refused_removals().note(source, error_number))
    util::logger("watch").warn("cannot remove {}: {}", util::utf8_lossy(source),
                               util::os_error_text(error_number));
  return SourceRemoval::Failed;
}

// ---- one file under two views -------------------------------------------------------------------

// A source and a "copy" that proved to be one file seen through two mounts (an overlay whose upper layer
// is the storage folder, a FUSE view of a folder, a network mount of one's own disk): their device
// numbers differ, so nothing but setting the source aside tells. Remembered by both identities, which
// renames keep, so that the file is neither taken for its own copy again nor set aside at every scan.
class OneFilePairs {
 public:
  bool known(const struct stat& source, const struct stat& copy) {
    std::lock_guard lock(mutex_);
    return pairs_.contains(key(source, copy));
  }
  void note(const FileStamp& source, const FileStamp& copy) {
    std::lock_guard lock(mutex_);
    if (pairs_.size() >= MAX_REMEMBERED) pairs_.clear();  // forgetting costs one more setting aside
    pairs_.insert({source.device, source.inode, copy.device, copy.inode});
  }

 private:
  using Key = std::array<uint64_t, 4>;
  static Key key(const struct stat& source, const struct stat& copy) {
    return {static_cast<uint64_t>(source.st_dev), static_cast<uint64_t>(source.st_ino),
            static_cast<uint64_t>(copy.st_dev), static_cast<uint64_t>(copy.st_ino)};
  }
  static constexpr size_t MAX_REMEMBERED = 4096;
  std::mutex mutex_;
  std::set<Key> pairs_;
};

OneFilePairs& one_file_pairs() {
  static OneFilePairs pairs;
  return pairs;
}

// The copy's stamp as compared when it is the copy of the source (see is_copy_of), else none.
std::expected<std::optional<FileStamp>, int> compare_with_copy(const std::string& copy,
                                                               const std::string& source,
                                                               const std::atomic<bool>& cancel) {
  auto source_file = open_source(source);
  if (!source_file) return std::unexpected(source_file.error());
  struct stat copy_info {};
  const platform::UniqueFd copy_file = open_copy(copy, copy_info);
  if (!copy_file.valid() || same_file(copy_info, source_file->info) ||
      one_file_pairs().known(source_file->info, copy_info))
    return std::nullopt;
  ZTRY(same, same_contents(source_file->fd.get(), copy_file.get(), cancel));
  if (!same) return std::nullopt;
  return stamp_of(copy_file.get());
}

// Writes a file's bytes and the folder holding its name to the disk.
std::expected<void, int> flush_file_and_folder(const std::string& path) {
  const std::string name = extended_length_path(path);
  platform::UniqueFd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!file.valid()) return std::unexpected(errno);
  if (::fsync(file.get()) != 0) return std::unexpected(errno);
  return util::sync_folder(std::filesystem::path(name).parent_path());
}

// ---- setting a source aside ---------------------------------------------------------------------

// Where a source waits while it is being removed: a hidden folder beside it, under its own name.
struct SetAside {
  std::string folder;
  std::string path;
};

std::optional<SetAside> aside_place(const std::string& source) {
  const std::string name = name_in_folder(source);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::filesystem::path folder =
      std::filesystem::path(extended_length_path(folder_of(source))) / SET_ASIDE_FOLDER;
  return SetAside{folder.string(), (folder / name).string()};
}

// Puts a source set aside back under its name; said when that cannot be done (something else took the
// name meanwhile), so that the user finds the recording.
void put_back(const SetAside& aside, const std::string& source) {
  if (auto back = rename_without_replacing(aside.path, extended_length_path(source)); !back) {
    util::logger("watch").warn("cannot put back {} from {}: {}", util::utf8_lossy(source),
                               util::utf8_lossy(aside.path), util::os_error_text(back.error()));
    return;
  }
  ::rmdir(aside.folder.c_str());  // fails while another source waits there, which is right
}

// Whether the file at path is the one of that stamp, as far as a rename leaves it (a rename moves the
// change time).
bool is_file_of(const std::string& path, const FileStamp& stamp) {
  const auto now = stamp_at(path);
  return now && now->device == stamp.device && now->inode == stamp.inode && now->size == stamp.size &&
         now->modified_ns == stamp.modified_ns;
}

// The source goes in two steps: it is set aside under a hidden name in its own folder, and deleted only
// when the copy still stands, unchanged, without it. A copy that is the source under another view goes
// with the source's name, and the source comes back. A crash in between leaves the recording set aside,
// and put_back_sources_set_aside brings it back at the next start.
SourceRemoval remove_set_aside(const std::string& source, const std::string& copy_path,
                               const FileStamp& source_stamp, const FileStamp& copy_stamp) {
  const auto aside = aside_place(source);
  if (!aside) return SourceRemoval::Kept;
  if (::mkdir(aside->folder.c_str(), 0700) != 0 && errno != EEXIST) return refused(source, errno);
  if (auto moved = rename_without_replacing(extended_length_path(source), aside->path); !moved) {
    ::rmdir(aside->folder.c_str());
    // Gone meanwhile, or a source of that name is already waiting there: nothing to do now.
    if (moved.error() == ENOENT || moved.error() == EEXIST) return SourceRemoval::Kept;
    return refused(source, moved.error());
  }
  const bool copy_stands = stamp_at(copy_path) == copy_stamp;
  if (!copy_stands || !is_file_of(aside->path, source_stamp)) {
    if (!copy_stands && !stamp_at(copy_path)) one_file_pairs().note(source_stamp, copy_stamp);
    put_back(*aside, source);
    return SourceRemoval::Kept;
  }
  if (::unlink(aside->path.c_str()) != 0) {
    const int error_number = errno;
    put_back(*aside, source);
    return refused(source, error_number);
  }
  ::rmdir(aside->folder.c_str());
  refused_removals().forget(source);
  return SourceRemoval::Removed;
}

}  // namespace

std::expected<std::optional<NameHolder>, int> name_holder(const std::string& path) {
  struct stat entry {};
  if (::lstat(extended_length_path(path).c_str(), &entry) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(errno);
  }
  return NameHolder{S_ISREG(entry.st_mode), static_cast<uint64_t>(entry.st_size), stamp_from(entry)};
}

std::expected<platform::RegularFile, int> open_source(const std::string& path) {
  auto file = platform::open_regular_file(extended_length_path(path));
  if (!file && file.error().kind == platform::OpenFailure::NotRegular) return std::unexpected(EINVAL);
  if (!file) return std::unexpected(file.error().error_number);
  return std::move(*file);
}

std::expected<bool, int> is_copy_of(const std::string& copy, const std::string& source,
                                    const std::atomic<bool>& cancel) {
  auto compared = compare_with_copy(copy, source, cancel);
  if (!compared) return std::unexpected(compared.error());
  return compared->has_value();
}

SourceRemoval remove_copied_source(const std::string& source, const std::string& copy_path,
                                   const SourceHasJob& source_has_job) {
  static const std::atomic<bool> never_canceled{false};
  const auto compared_stamp = stamp_at(source);
  // Compared once while neither file changes: a copy is known to match from the moment it was made.
  auto copy = compare_with_copy(copy_path, source, never_canceled);
  if (!copy || !*copy || source_has_job(source)) return SourceRemoval::Kept;
  // What was compared is what goes: a file put under the source's name meanwhile stays.
  if (!compared_stamp || stamp_at(source) != compared_stamp) return SourceRemoval::Kept;
  // The copy is on the disk before the source may go: a power cut must not leave neither.
  if (auto flushed = flush_file_and_folder(copy_path); !flushed) return refused(source, flushed.error());
  return remove_set_aside(source, copy_path, *compared_stamp, **copy);
}

// ---- StorageFolder --------------------------------------------------------------------------------

StorageFolder::StorageFolder(std::string_view dir) : path_(util::trim_unicode(dir)) {
  struct stat info {};
  if (!path_.empty() && ::stat(extended_length_path(path_).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    identity_ = Identity{info.st_dev, info.st_ino};
}

bool StorageFolder::contains(std::string_view path) const {
  if (!identity_) return false;
  // The nearest folder of the path that exists: a path may name a file (or folders) not made yet. A
  // relative path starts from the current folder.
  std::string folder = folder_of(path);
  for (;;) {
    struct stat info {};
    if (::stat(folder.empty() ? "." : extended_length_path(folder).c_str(), &info) == 0) break;
    std::string up = folder_of(folder);
    if (up.size() >= folder.size()) return false;
    folder = std::move(up);
  }
  if (const auto known = answers_.find(folder); known != answers_.end()) return known->second;
  const bool inside = folder_lies_inside(folder);
  answers_.emplace(std::move(folder), inside);
  return inside;
}

bool StorageFolder::folder_lies_inside(const std::string& folder) const {
  const std::string name = folder.empty() ? std::string(".") : extended_length_path(folder);
  return lies_inside(platform::UniqueFd(::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
}

// Walks up from the open folder through "..", which leads to the folder that really holds it, whatever
// path named it, until the storage folder or the root.
bool StorageFolder::lies_inside(platform::UniqueFd at) const {
  if (!identity_) return false;
  for (int depth = 0; at.valid() && depth < MAX_FOLDER_DEPTH; ++depth) {
    struct stat here {};
    if (::fstat(at.get(), &here) != 0) return false;
    if (Identity{here.st_dev, here.st_ino} == *identity_) return true;
    platform::UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up.valid() || ::fstat(up.get(), &above) != 0 || same_file(above, here)) return false;  // the root
    at = std::move(up);
  }
  return false;
}

// ---- deletions and put-backs ---------------------------------------------------------------------

std::expected<bool, int> delete_stored_recording(const std::string& storage_dir, const std::string& path) {
  const std::string entry = name_in_folder(path);
  if (entry.empty() || entry == "." || entry == "..") return false;
  const std::string folder = folder_of(path);
  // The folder is opened once: the one that is checked is the one the file is deleted from.
  platform::UniqueFd at(
      ::open(folder.empty() ? "." : extended_length_path(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return false;
  platform::UniqueFd held(::dup(at.get()));
  if (!held.valid() || !StorageFolder(storage_dir).lies_inside(std::move(held))) return false;
  struct stat info {};
  if (::fstatat(at.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EPERM);
  if (::unlinkat(at.get(), entry.c_str(), 0) != 0) return std::unexpected(errno);
  return true;
}

namespace {

// Depth of the walk that looks for sources set aside: as deep as a watched folder's walk goes.
constexpr int SET_ASIDE_WALK_DEPTH = 6;

void put_back_from(const std::filesystem::path& aside_folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(aside_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string source = (aside_folder.parent_path() / name).string();
    put_back(SetAside{aside_folder.string(), it->path().string()}, source);
  }
  ::rmdir(aside_folder.c_str());
}

void put_back_below(const std::filesystem::path& folder, int depth) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    if (it->is_symlink(type_error) || type_error || !it->is_directory(type_error) || type_error) continue;
    const std::string name = it->path().filename().string();
    if (name == SET_ASIDE_FOLDER)
      put_back_from(it->path());
    else if (!name.starts_with('.') && depth < SET_ASIDE_WALK_DEPTH)
      put_back_below(it->path(), depth + 1);
  }
}

}  // namespace

void put_back_sources_set_aside(const std::string& folder) {
  put_back_below(std::filesystem::path(extended_length_path(folder)), 0);
}

}  // namespace zaltrin::storage
