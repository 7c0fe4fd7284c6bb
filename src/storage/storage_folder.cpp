#include "storage/storage_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/regular_file.h"
#include "storage/long_path.h"
#include "storage/same_contents.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/unicode_text.h"

namespace zaltrin::storage {
namespace {

// Folders deeper than this are not walked up to the end: no real tree comes near it.
constexpr int MAX_FOLDER_DEPTH = 4096;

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

}  // namespace

std::expected<std::optional<NameHolder>, int> name_holder(const std::string& path) {
  struct stat entry {};
  if (::lstat(extended_length_path(path).c_str(), &entry) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(errno);
  }
  return NameHolder{S_ISREG(entry.st_mode), static_cast<uint64_t>(entry.st_size)};
}

std::expected<platform::RegularFile, int> open_source(const std::string& path) {
  auto file = platform::open_regular_file(extended_length_path(path));
  if (!file && file.error().kind == platform::OpenFailure::NotRegular) return std::unexpected(EINVAL);
  if (!file) return std::unexpected(file.error().error_number);
  return std::move(*file);
}

std::expected<bool, int> is_copy_of(const std::string& copy, const std::string& source,
                                    const std::atomic<bool>& cancel) {
  auto source_file = open_source(source);
  if (!source_file) return std::unexpected(source_file.error());
  struct stat copy_info {};
  const platform::UniqueFd copy_file = open_copy(copy, copy_info);
  if (!copy_file.valid() || same_file(copy_info, source_file->info)) return false;
  return same_contents(source_file->fd.get(), copy_file.get(), cancel);
}

SourceRemoval remove_copied_source(const std::string& source, const std::string& copy_path,
                                   const SourceHasJob& source_has_job) {
  static const std::atomic<bool> never_canceled{false};
  const auto compared_stamp = stamp_at(source);
  // Compared once while neither file changes: a copy is known to match from the moment it was made.
  auto copy = is_copy_of(copy_path, source, never_canceled);
  if (!copy || !*copy || source_has_job(source)) return SourceRemoval::Kept;
  // What was compared is what goes: a file put under the source's name meanwhile stays.
  if (!compared_stamp || stamp_at(source) != compared_stamp) return SourceRemoval::Kept;
  if (::unlink(extended_length_path(source).c_str()) != 0) {
    const int error_number = errno;
    if (refused_removals().note(source, error_number))
      util::logger("watch").warn("cannot remove {}: {}", util::utf8_lossy(source),
                                 util::os_error_text(error_number));
    return SourceRemoval::Failed;
  }
  refused_removals().forget(source);
  return SourceRemoval::Removed;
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
  std::string folder(parent_of(path).value_or(""));
  for (;;) {
    struct stat info {};
    if (::stat(folder.empty() ? "." : extended_length_path(folder).c_str(), &info) == 0) break;
    const auto up = parent_of(folder);  // a start of the same text
    if (!up || up->size() >= folder.size()) return false;
    folder.resize(up->size());
  }
  if (const auto known = answers_.find(folder); known != answers_.end()) return known->second;
  const bool inside = folder_lies_inside(folder);
  answers_.emplace(std::move(folder), inside);
  return inside;
}

// Walks up from the folder through "..", which leads to the folder that really holds it, whatever path
// named it, until the storage folder or the root.
bool StorageFolder::folder_lies_inside(const std::string& folder) const {
  const std::string name = folder.empty() ? std::string(".") : extended_length_path(folder);
  platform::UniqueFd at(::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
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

}  // namespace zaltrin::storage
