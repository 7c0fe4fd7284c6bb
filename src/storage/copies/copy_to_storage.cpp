#include "storage/copies/copy_to_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "storage/files/long_path.h"
#include "storage/files/same_contents.h"
#include "storage/mark/storage_folder.h"
#include "storage/mark/storage_mark.h"
#include "util/files.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::storage {
namespace fs = std::filesystem;
namespace {

constexpr const char* LOG_TARGET = "copy";

// Called between the copy and its rename; for tests.
std::mutex placement_hook_mutex;
std::function<void(const std::string&)> placement_hook;

void before_placing(const std::string& target) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(placement_hook_mutex);
    hook = placement_hook;
  }
  if (hook) hook(target);
}

std::string joined(std::string_view folder, std::string_view name) {
  return (fs::path(folder) / fs::path(name)).string();
}

std::expected<size_t, int> read_some(int fd, uint8_t* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::unexpected<CopyError> failure(CopyFailure kind, std::string_view text) {
  return std::unexpected(CopyError{kind, std::string(text)});
}

// A failed system call: a name past the file system's limit is told apart from other failures.
std::unexpected<CopyError> os_failure(int error_number) {
  const CopyFailure kind = error_number == ENAMETOOLONG ? CopyFailure::NameTooLong : CopyFailure::Io;
  return failure(kind, util::os_error_text(error_number));
}

// Writes the file's bytes and its times to the disk and closes it: a copy whose flush or close fails is
// not a copy (the disk may have lost what the writes were told had gone).
std::expected<void, CopyError> flush_and_close(platform::UniqueFd file) {
  if (const int error = util::flush_and_close(file.release()); error != 0) return os_failure(error);
  return {};
}

// The open source into the new part file, block by block, on the disk and closed when it returns. The
// part file's name is left for the caller.
std::expected<void, CopyError> copy_blocks(int in, platform::UniqueFd out, uint64_t size_bytes,
                                           const EmitEvent& emit, const std::atomic<bool>& cancel,
                                           CopyProgressState& progress) {
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(COPY_BLOCK_BYTES);
  if (cancel.load()) return failure(CopyFailure::Canceled, COPY_CANCELED);
  uint64_t copied_bytes = 0;
  for (;;) {
    auto got = read_some(in, buffer.get(), COPY_BLOCK_BYTES);
    if (!got) return os_failure(got.error());
    if (*got == 0) break;
    const std::string_view block(reinterpret_cast<const char*>(buffer.get()), *got);
    if (const int error = util::write_all(out.get(), block); error != 0) return os_failure(error);
    copied_bytes += *got;
    emit_copy_progress(emit, progress, std::min(copied_bytes, size_bytes), size_bytes);
    if (cancel.load()) return failure(CopyFailure::Canceled, COPY_CANCELED);
  }
  // The copy keeps the recording's modification time; failing to carry it over does no harm.
  struct stat info {};
  if (::fstat(in, &info) == 0) {
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    ::futimens(out.get(), times);
  }
  return flush_and_close(std::move(out));
}

// The storage folder as a folder, made when missing and the caller allows it. Each folder made is written
// into the folder above it on the disk, so that the copy's path survives a power cut as its bytes do.
std::expected<void, CopyError> make_storage_folder(std::string_view storage_dir, MissingFolder missing) {
  fs::path folder(extended_length_path(storage_dir));
  if (!folder.has_filename()) folder = folder.parent_path();        // a trailing slash
  std::vector<fs::path> to_make;                                    // from the deepest up
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {  // a relative path ends at ""
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return os_failure(ENOTDIR);
      break;
    }
    if (errno != ENOENT) return os_failure(errno);
    if (missing == MissingFolder::Wait) return failure(CopyFailure::NoStorageFolder, COPY_NO_STORAGE_FOLDER);
    to_make.push_back(at);
    if (at.parent_path() == at) break;
  }
  for (auto made = to_make.rbegin(); made != to_make.rend(); ++made) {
    if (::mkdir(made->c_str(), 0777) != 0 && errno != EEXIST) return os_failure(errno);
    if (auto synced = util::sync_folder(made->parent_path()); !synced) return os_failure(synced.error());
  }
  return {};
}

// The storage folder, open for the whole copy: the part file is made, named and removed in the folder that
// was opened, also when the folder is renamed or moved meanwhile, and the copy is placed only while the
// folder still stands at its path.
struct OpenStorageFolder {
  platform::UniqueFd fd;
  FileId id;
  std::string path;

  bool still_at_path() const {
    struct stat info {};
    return ::stat(extended_length_path(path).c_str(), &info) == 0 && file_id(info) == id;
  }
};

std::expected<OpenStorageFolder, CopyError> open_storage_folder(std::string_view storage_dir) {
  OpenStorageFolder folder;
  folder.path = std::string(storage_dir);
  folder.fd.reset(::open(extended_length_path(storage_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!folder.fd.valid() || ::fstat(folder.fd.get(), &info) != 0) return os_failure(errno);
  folder.id = file_id(info);
  return folder;
}

// The storage folder proves it is itself by its mark (storage_mark.h); a new one gets it here, and one taken
// while no mark was remembered has its mark remembered from now on.
std::expected<void, CopyError> prove_storage_folder(const OpenStorageFolder& folder, const CopyRules& rules) {
  const auto judged =
      judge_storage_folder(folder.fd.get(), KnownStorageFolder{rules.mark, rules.named, rules.file_system});
  if (!judged) return os_failure(judged.error());
  std::optional<std::string> taken = judged->mark;
  switch (judged->verdict) {
    case FolderVerdict::NotItself:
      return failure(CopyFailure::NotStorageFolder, COPY_NOT_STORAGE_FOLDER);
    case FolderVerdict::Away:
      return failure(CopyFailure::NotStorageFolder, COPY_DRIVE_AWAY);
    case FolderVerdict::OtherMark:
      return failure(CopyFailure::NotStorageFolder, COPY_OTHER_MARK);
    case FolderVerdict::New: {
      if (!folder.still_at_path()) return failure(CopyFailure::NotStorageFolder, COPY_NOT_STORAGE_FOLDER);
      auto written = ensure_storage_marker(folder.fd.get());
      if (!written && written.error().kind == MarkFailure::NotAMark)
        return failure(CopyFailure::NotStorageFolder, COPY_NOT_STORAGE_FOLDER);
      if (!written) return os_failure(written.error().error_number);
      taken = std::move(*written);
      break;
    }
    case FolderVerdict::Itself:
      break;
  }
  if ((!rules.mark || !rules.file_system) && taken && rules.remember_mark)
    rules.remember_mark(*taken, file_system_of(folder.fd.get()));
  return {};
}

// A failure to open or compare the source (storage_folder.h): a named pipe or a device standing under its
// name is "not a regular file".
std::unexpected<CopyError> source_failure(int error_number) {
  if (error_number == ECANCELED) return failure(CopyFailure::Canceled, COPY_CANCELED);
  if (error_number == EINVAL) return failure(CopyFailure::NotAFile, COPY_NOT_A_FILE);
  return os_failure(error_number);
}

// Where the copy goes: the source's name in the folder, or the first numbered name that is free. A file
// there that is the copy of the source is a copy made before: its path comes back with `existing` set.
struct Target {
  std::string path;
  std::string name;  // in the storage folder
  bool existing = false;
  std::optional<std::string> namesake;  // the first file of the same name and size but other bytes
};

// `head` is the source's head hash: a namesake whose head is known to differ is passed over without
// opening it, so that a copy meets each of many namesakes (every card's REC001.wav) at the cost of a look.
std::expected<Target, CopyError> choose_target(const std::string& source, size_t head,
                                               std::string_view storage_dir, std::string_view name,
                                               uint64_t size_bytes, const std::atomic<bool>& cancel) {
  Target target;
  for (uint64_t n = 1;; ++n) {
    target.name = n == 1 ? std::string(name) : numbered_name(name, n);
    target.path = joined(storage_dir, target.name);
    if (cancel.load()) return failure(CopyFailure::Canceled, COPY_CANCELED);
    auto holder = name_holder(target.path);
    if (!holder) return os_failure(holder.error());
    if (!*holder) return target;
    if (!(*holder)->regular_file || (*holder)->size_bytes != size_bytes) continue;
    const auto known_head = known_head_hash((*holder)->stamp);
    if (known_head && *known_head != head) {
      if (!target.namesake) target.namesake = target.path;
      continue;
    }
    auto copy = is_copy_of(target.path, source, cancel);
    if (!copy) return source_failure(copy.error());
    if (*copy) {
      target.existing = true;
      return target;
    }
    if (!target.namesake) target.namesake = target.path;
  }
}

// The copies this process placed and wrote to the disk, by their stamps as they were then.
class CopiesOnDisk {
 public:
  void note(const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    if (stamps_.size() >= MAX_REMEMBERED) stamps_.clear();  // forgetting costs one more flush each
    stamps_.insert(stamp);
  }
  bool contains(const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    return stamps_.contains(stamp);
  }

 private:
  static constexpr size_t MAX_REMEMBERED = 4096;
  std::mutex mutex_;
  std::set<FileStamp> stamps_;
};

CopiesOnDisk& copies_on_disk() {
  static CopiesOnDisk copies;
  return copies;
}

// The entry under a name in the held folder; none when it cannot be looked at.
std::optional<FileStamp> stamp_in(const OpenStorageFolder& folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return stamp_from(info);
}

// The copy under its new name once the folder holding the name was written to the disk (`written`). When
// that failed, or the folder no longer stands at its path (renamed or moved while the copy took its name),
// the copy is not made: the file placed is removed while it is still the one this copy made.
std::expected<void, CopyError> keep_name(const OpenStorageFolder& folder, const std::string& name,
                                         const std::optional<FileStamp>& made,
                                         const std::expected<void, int>& written) {
  const auto placed = stamp_in(folder, name);
  const bool ours = made && placed && placed->id() == made->id();
  if (written && folder.still_at_path()) {
    if (ours) copies_on_disk().note(*placed);
    return {};
  }
  if (ours) ::unlinkat(folder.fd.get(), name.c_str(), 0);
  if (!written) return os_failure(written.error());
  return failure(CopyFailure::Io, COPY_FOLDER_MOVED);
}

}  // namespace

struct PendingNames::Name {
  OpenStorageFolder folder;
  std::string name;
  std::optional<FileStamp> made;
};

PendingNames::PendingNames() = default;
PendingNames::~PendingNames() = default;

void PendingNames::note(std::unique_ptr<Name> name) {
  names_.push_back(std::move(name));
}

std::vector<std::expected<void, CopyError>> PendingNames::flush() {
  std::map<FileId, std::expected<void, int>> written;  // by folder, each written once
  std::vector<std::expected<void, CopyError>> answers;
  for (const auto& name : names_) {
    auto [at, first] = written.try_emplace(name->folder.id);
    if (first) at->second = util::sync_folder(name->folder.fd.get());
    answers.push_back(keep_name(name->folder, name->name, name->made, at->second));
  }
  names_.clear();
  return answers;
}

namespace {

// Writes the folder that holds the copy's new name to the disk, or leaves that to `pending` when set.
std::expected<void, CopyError> flush_name(const OpenStorageFolder& folder, const std::string& name,
                                          const std::optional<FileStamp>& made, PendingNames* pending) {
  if (pending == nullptr) return keep_name(folder, name, made, util::sync_folder(folder.fd.get()));
  OpenStorageFolder held{platform::UniqueFd(::dup(folder.fd.get())), folder.id, folder.path};
  if (!held.fd.valid()) return os_failure(errno);
  pending->note(std::make_unique<PendingNames::Name>(PendingNames::Name{std::move(held), name, made}));
  return {};
}

// The finished copy in the storage folder, under its name.
struct Placed {
  Target target;
  // The part file (and so the copy) holds the source's bytes as they stand: the source did not change
  // from before its first block was read until the copy took its name.
  bool whole = false;
};

// Gives the finished part file the target's name. Another writer may have put something under that name
// since it was chosen: that is never replaced. The name is chosen again instead, against what the part
// file holds: a file there with the same bytes is the copy (the part file goes), else the next free
// name. The source is looked at again before each try: with SourceChanges::Refuse a change since its
// first block gives no copy. The part file is removed on every failure.
std::expected<Placed, CopyError> place_copy(const OpenStorageFolder& folder, const std::string& part,
                                            int source, const std::optional<FileStamp>& source_stamp,
                                            size_t head, std::string_view name, uint64_t size_bytes,
                                            Target target, SourceChanges changes, PendingNames* pending,
                                            const std::atomic<bool>& cancel) {
  auto give_up = [&](std::unexpected<CopyError> why) {
    ::unlinkat(folder.fd.get(), part.c_str(), 0);
    return why;
  };
  const auto made = stamp_in(folder, part);
  for (int tries = 0; tries < COPY_PLACEMENT_TRIES; ++tries) {
    before_placing(target.path);
    if (cancel.load()) return give_up(failure(CopyFailure::Canceled, COPY_CANCELED));
    const bool whole = source_stamp && stamp_of(source) == source_stamp;
    if (!whole && changes == SourceChanges::Refuse)
      return give_up(failure(CopyFailure::SourceChanged, COPY_SOURCE_CHANGED));
    if (!folder.still_at_path()) return give_up(failure(CopyFailure::Io, COPY_FOLDER_MOVED));
    auto renamed = rename_in_folder_without_replacing(folder.fd.get(), part, target.name);
    if (renamed) {
      ZCHECK(flush_name(folder, target.name, made, pending));
      return Placed{std::move(target), whole};
    }
    if (renamed.error() != EEXIST) return give_up(os_failure(renamed.error()));
    auto again = choose_target(joined(folder.path, part), head, folder.path, name, size_bytes, cancel);
    if (!again) return give_up(std::unexpected(again.error()));
    if (!again->namesake) again->namesake = std::move(target.namesake);
    target = std::move(*again);
    if (target.existing) {
      ::unlinkat(folder.fd.get(), part.c_str(), 0);
      return Placed{std::move(target), whole};
    }
  }
  return give_up(failure(CopyFailure::NoFreeName, COPY_NO_FREE_NAME));
}

}  // namespace

void emit_copy_progress(const EmitEvent& emit, CopyProgressState& progress, uint64_t done, uint64_t total,
                        std::chrono::steady_clock::time_point now) {
  const auto elapsed = std::max(now - progress.last_event, std::chrono::steady_clock::duration::zero());
  if (elapsed < COPY_PROGRESS_INTERVAL && done < total) return;
  progress.last_event = now;
  util::Json payload = util::Json::object();
  payload["name"] = progress.name;
  payload["done"] = done;
  payload["total"] = total;
  emit("copy:progress", payload);
}

std::expected<StoredCopy, CopyError> copy_into_storage(std::string_view source_text,
                                                       std::string_view storage_dir, const EmitEvent& emit,
                                                       const std::atomic<bool>& cancel,
                                                       const CopyRules& rules) {
  const std::string source(source_text);
  CopyProgressState progress{file_name_text(source), std::chrono::steady_clock::now()};

  struct stat info {};
  if (::stat(extended_length_path(source).c_str(), &info) != 0) return os_failure(errno);
  const auto size_bytes = static_cast<uint64_t>(info.st_size);
  if (size_bytes == 0) return failure(CopyFailure::EmptyFile, COPY_EMPTY_FILE);

  ZCHECK(make_storage_folder(storage_dir, rules.missing));
  ZTRY(folder, open_storage_folder(storage_dir));
  ZCHECK(prove_storage_folder(folder, rules));
  remove_leftovers_before_first_copy(storage_dir);

  const auto name = file_name_of(source);
  if (!name) return failure(CopyFailure::NoFileName, COPY_NO_FILE_NAME);
  // The copy at `path`, which bears the name form `form` of the source's name (numbered or not).
  auto stored = [&](const std::string& path, const std::string& form) {
    return StoredCopy{path, form == *name ? std::nullopt : std::optional<std::string>(*name)};
  };

  auto source_file = open_source(source);
  if (!source_file) return source_failure(source_file.error());
  const platform::UniqueFd& in = source_file->fd;
  const auto read_from = stamp_of(in.get());
  auto head = head_hash(in.get());
  if (!head) return os_failure(head.error());
  // The copy takes the source's name, or, where the storage folder's file system refuses it, the first
  // of its other forms that it takes (names_a_folder_may_take).
  std::optional<PartFile> part;
  Target target;
  std::string copy_name;
  int refusal = 0;
  bool room_counted = false;
  for (const std::string& form : names_a_folder_may_take(*name)) {
    if (auto holder = name_holder(joined(storage_dir, form)); !holder && util::name_refused(holder.error())) {
      refusal = holder.error();
      continue;
    }
    ZTRY(chosen, choose_target(source, *head, storage_dir, form, size_bytes, cancel));
    // A copy in place (one whose job a kill cut short) takes no room: the space is counted for a new one.
    if (chosen.existing) return stored(chosen.path, form);
    if (!room_counted) {
      // A twentieth more than the file, so the disk is not filled to the last byte.
      const auto need_bytes = static_cast<uint64_t>(static_cast<double>(size_bytes) * 1.05);
      if (auto free_bytes = platform::free_disk_bytes(fs::path(storage_dir));
          free_bytes && *free_bytes < need_bytes)
        return failure(CopyFailure::NoSpace, COPY_NO_SPACE);
      room_counted = true;
    }
    auto made = create_part_file(folder.fd.get(), form);
    if (made) {
      part = std::move(*made);
      target = std::move(chosen);
      copy_name = form;
      break;
    }
    if (!util::name_refused(made.error())) return os_failure(made.error());
    refusal = made.error();
  }
  if (!part) return os_failure(refusal);

  const std::string part_name = part->name;
  // The lock goes with the last descriptor of the open file: held until the copy has its name.
  const platform::UniqueFd held(::dup(part->fd.get()));
  if (auto copied = copy_blocks(in.get(), std::move(part->fd), size_bytes, emit, cancel, progress); !copied) {
    ::unlinkat(folder.fd.get(), part_name.c_str(), 0);
    return std::unexpected(copied.error());
  }
  ZTRY(placed, place_copy(folder, part_name, in.get(), read_from, *head, copy_name, size_bytes,
                          std::move(target), rules.changes, rules.pending, cancel));
  const Target& copy = placed.target;
  if (copy.existing) return stored(copy.path, copy_name);
  if (placed.whole) remember_copy(*read_from, *head, copy.path);
  if (copy.namesake) {
    util::logger(LOG_TARGET)
        .info("{}: {} has the same name and size but other content, copied as {}", source, *copy.namesake,
              copy.path);
  }
  return stored(copy.path, copy_name);
}

bool copy_is_on_disk(const FileStamp& stamp) {
  return copies_on_disk().contains(stamp);
}

void set_before_placing_copy(std::function<void(const std::string& target)> hook) {
  std::lock_guard lock(placement_hook_mutex);
  placement_hook = std::move(hook);
}

}  // namespace zaltrin::storage
