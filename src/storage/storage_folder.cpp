#include "storage/storage_folder.h"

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
#include "storage/long_path.h"
#include "storage/same_contents.h"
#include "util/files.h"
#include "util/unicode_text.h"
#include "util/uuid.h"

namespace zaltrin::storage {
namespace {

// Folders deeper than this are not walked up to the end: no real tree comes near it.
constexpr int MAX_FOLDER_DEPTH = 4096;
// A mark is a short text; one longer than this is not ours.
constexpr size_t MAX_MARKER_BYTES = 4096;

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

std::expected<std::optional<std::string>, int> storage_marker_in(int folder) {
  platform::UniqueFd file(
      ::openat(folder, std::string(STORAGE_MARKER).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!file.valid()) {
    // ELOOP: a link stands under the name; ENXIO: a socket.
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return std::nullopt;
    return std::unexpected(errno);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  std::string text(MAX_MARKER_BYTES, '\0');
  const ssize_t got = ::read(file.get(), text.data(), text.size());
  if (got < 0) return std::unexpected(errno);
  if (got == 0) return std::nullopt;
  text.resize(static_cast<size_t>(got));
  return text;
}

std::expected<void, int> write_storage_marker(int folder) {
  const std::string name(STORAGE_MARKER);
  platform::UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file.valid()) return errno == EEXIST ? std::expected<void, int>() : std::unexpected(errno);
  const std::string text =
      "Zaltrin keeps its copies of recordings in this folder. Keep this file: it tells "
      "the folder from another one in its place.\n" +
      util::uuid_v7() + "\n";
  int error = util::write_all(file.get(), text);
  if (error == 0) error = util::flush_and_close(file.release());
  if (error == 0 && ::fsync(folder) != 0 && errno != EINVAL) error = errno;
  if (error != 0) {
    ::unlinkat(folder, name.c_str(), 0);
    return std::unexpected(error);
  }
  return {};
}

std::expected<void, int> write_storage_marker_at(const std::string& folder) {
  platform::UniqueFd at(::open(extended_length_path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return std::unexpected(errno);
  return write_storage_marker(at.get());
}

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

StorageFolder::StorageFolder(std::string_view dir) : path_(util::trim_unicode(dir)) {
  if (path_.empty()) return;
  // The folder is looked at once: its identity and its mark are the same folder's.
  platform::UniqueFd at(::open(extended_length_path(path_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!at.valid() || ::fstat(at.get(), &info) != 0) return;
  identity_ = file_id(info);
  marker_ = storage_marker_in(at.get()).value_or(std::nullopt);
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
// path named it, until the storage folder (or a folder that holds its mark) or the root.
bool StorageFolder::lies_inside(platform::UniqueFd at) const {
  if (!identity_) return false;
  for (int depth = 0; at.valid() && depth < MAX_FOLDER_DEPTH; ++depth) {
    struct stat here {};
    if (::fstat(at.get(), &here) != 0) return false;
    if (file_id(here) == *identity_) return true;
    if (marker_ && storage_marker_in(at.get()).value_or(std::nullopt) == marker_) return true;
    platform::UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up.valid() || ::fstat(up.get(), &above) != 0 || file_id(above) == file_id(here))
      return false;  // the root
    at = std::move(up);
  }
  return false;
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
  if (!held.valid() || !StorageFolder(storage_dir).lies_inside(std::move(held))) return false;
  struct stat info {};
  if (::fstatat(at.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EPERM);
  if (::unlinkat(at.get(), entry.c_str(), 0) != 0) return std::unexpected(errno);
  return true;
}

}  // namespace zaltrin::storage
