#include "storage/mark/storage_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "platform/regular_file.h"
#include "storage/files/long_path.h"
#include "storage/files/same_contents.h"
#include "storage/mark/storage_mark.h"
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

// A source and a "copy" that proved to be one file seen through two mounts, by both paths and the file's
// size.
class OneFilePairs {
 public:
  bool known(const std::string& source, const std::string& copy, int64_t size) {
    std::lock_guard lock(mutex_);
    return pairs_.contains({source, copy, size});
  }
  void note(const std::string& source, const std::string& copy, int64_t size) {
    std::lock_guard lock(mutex_);
    if (pairs_.size() >= MAX_REMEMBERED) pairs_.clear();  // forgetting costs one more setting aside
    pairs_.insert({source, copy, size});
  }

 private:
  static constexpr size_t MAX_REMEMBERED = 4096;
  std::mutex mutex_;
  std::set<std::tuple<std::string, std::string, int64_t>> pairs_;
};

OneFilePairs& one_file_pairs() {
  static OneFilePairs pairs;
  return pairs;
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

std::expected<platform::RegularFile, int> open_copy(const std::string& path) {
  const std::string name = extended_length_path(path);
  struct stat entry {};
  if (::lstat(name.c_str(), &entry) != 0) return std::unexpected(errno);
  if (!S_ISREG(entry.st_mode)) return std::unexpected(EINVAL);
  platform::RegularFile file;
  file.fd.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!file.fd.valid()) return std::unexpected(errno);
  if (::fstat(file.fd.get(), &file.info) != 0) return std::unexpected(errno);
  if (file_id(file.info) != file_id(entry)) return std::unexpected(EINVAL);
  return file;
}

std::expected<bool, int> is_copy_of(const std::string& copy, const std::string& source,
                                    const std::atomic<bool>& cancel) {
  auto source_file = open_source(source);
  if (!source_file) return std::unexpected(source_file.error());
  auto copy_file = open_copy(copy);
  if (!copy_file) return false;
  return is_copy_of(*copy_file, copy, *source_file, source, cancel);
}

std::expected<bool, int> is_copy_of(const platform::RegularFile& copy, const std::string& copy_path,
                                    const platform::RegularFile& source, const std::string& source_path,
                                    const std::atomic<bool>& cancel) {
  if (file_id(copy.info) == file_id(source.info) ||
      one_file_pairs().known(source_path, copy_path, source.info.st_size))
    return false;
  return same_contents(source.fd.get(), copy.fd.get(), cancel);
}

void note_one_file(const std::string& source, const std::string& copy, int64_t size) {
  one_file_pairs().note(source, copy, size);
}

// ---- StorageFolder --------------------------------------------------------------------------------

StorageFolder::StorageFolder(std::string_view dir, std::optional<std::string> mark)
    : path_(util::trim_unicode(dir)), marker_(std::move(mark)) {
  if (path_.empty()) return;
  // The folder is looked at once: its identity and its mark are the same folder's.
  platform::UniqueFd at(::open(extended_length_path(path_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!at.valid() || ::fstat(at.get(), &info) != 0) return;
  identity_ = file_id(info);
  const auto holds = storage_marker_in(at.get()).value_or(std::nullopt);
  if (!marker_) marker_ = holds;
  itself_ = holds && holds == marker_;
}

Place StorageFolder::place_of(std::string_view path) const {
  if (!identity_) return Place::Outside;
  // The nearest folder of the path that exists: a path may name a file (or folders) not made yet. A
  // relative path starts from the current folder.
  std::string folder = folder_of(path);
  for (;;) {
    struct stat info {};
    if (::stat(folder.empty() ? "." : extended_length_path(folder).c_str(), &info) == 0) break;
    std::string up = folder_of(folder);
    if (up.size() >= folder.size()) return Place::Outside;
    folder = std::move(up);
  }
  if (const auto known = answers_.find(folder); known != answers_.end()) return known->second;
  const Place place = folder_place(folder);
  answers_.emplace(std::move(folder), place);
  return place;
}

Place StorageFolder::folder_place(const std::string& folder) const {
  const std::string name = folder.empty() ? std::string(".") : extended_length_path(folder);
  return place_of_folder(platform::UniqueFd(::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
}

// Walks up from the open folder through "..", which leads to the folder that really holds it, whatever
// path named it, until the storage folder, a folder that shows its mark, or the root.
Place StorageFolder::place_of_folder(platform::UniqueFd at) const {
  if (!identity_) return Place::Outside;
  for (int depth = 0; at.valid() && depth < MAX_FOLDER_DEPTH; ++depth) {
    struct stat here {};
    if (::fstat(at.get(), &here) != 0) return Place::Outside;
    if (file_id(here) == *identity_) return Place::Inside;
    if (marker_ && storage_marker_in(at.get()).value_or(std::nullopt) == marker_) return Place::SeenElsewhere;
    platform::UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up.valid() || ::fstat(up.get(), &above) != 0 || file_id(above) == file_id(here))
      return Place::Outside;  // the root
    at = std::move(up);
  }
  return Place::Outside;
}

// ---- deletions ---------------------------------------------------------------------

std::expected<bool, int> delete_stored_recording(const std::string& storage_dir, const std::string& path) {
  const std::string entry = name_in_folder(path);
  if (entry.empty() || entry == "." || entry == "..") return false;
  const std::string folder = folder_of(path);
  // The folder is opened once: the one that is checked is the one the file is deleted from.
  platform::UniqueFd at(
      ::open(folder.empty() ? "." : extended_length_path(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return false;
  platform::UniqueFd held(::dup(at.get()));
  if (!held.valid() || StorageFolder(storage_dir).place_of_folder(std::move(held)) != Place::Inside)
    return false;
  struct stat info {};
  if (::fstatat(at.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EPERM);
  if (::unlinkat(at.get(), entry.c_str(), 0) != 0) return std::unexpected(errno);
  return true;
}

}  // namespace zaltrin::storage
