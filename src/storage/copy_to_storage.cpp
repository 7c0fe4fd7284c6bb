#include "storage/copy_to_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/regular_file.h"
#include "platform/system.h"
#include "storage/long_path.h"
#include "storage/same_contents.h"
#include "util/files.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "util/uuid.h"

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
std::unexpected<CopyError> os_failure(const std::error_code& error) {
  const bool too_long = error == std::errc::filename_too_long;
  return failure(too_long ? CopyFailure::NameTooLong : CopyFailure::Io, util::os_error_text(error));
}

std::expected<void, int> write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return {};
}

// Opens a recording to read: a named pipe or a device standing under its name fails at once (the open
// never waits for a writer) with "not a regular file".
std::expected<platform::UniqueFd, CopyError> open_source(const std::string& path) {
  auto file = platform::open_regular_file(extended_length_path(path));
  if (!file && file.error().kind == platform::OpenFailure::NotRegular)
    return failure(CopyFailure::NotAFile, COPY_NOT_A_FILE);
  if (!file) return os_failure(file.error().error_number);
  return std::move(file->fd);
}

// Source into the part file, block by block. The part file is left for the caller. Answers the source's
// stamp when the source did not change while it was read (so the copy holds its bytes).
std::expected<std::optional<FileStamp>, CopyError> copy_blocks(const std::string& source,
                                                               const std::string& part, uint64_t size_bytes,
                                                               const EmitEvent& emit,
                                                               const std::atomic<bool>& cancel,
                                                               CopyProgressState& progress) {
  ZTRY(in, open_source(source));
  platform::UniqueFd out(
      ::open(extended_length_path(part).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) return os_failure(errno);
  const auto before = stamp_of(in.get());

  auto buffer = std::make_unique<uint8_t[]>(COPY_BLOCK_BYTES);
  if (cancel.load()) return failure(CopyFailure::Canceled, COPY_CANCELED);
  uint64_t copied_bytes = 0;
  for (;;) {
    auto got = read_some(in.get(), buffer.get(), COPY_BLOCK_BYTES);
    if (!got) return os_failure(got.error());
    if (*got == 0) break;
    if (auto put = write_all(out.get(), buffer.get(), *got); !put) return os_failure(put.error());
    copied_bytes += *got;
    emit_copy_progress(emit, progress, std::min(copied_bytes, size_bytes), size_bytes);
    if (cancel.load()) return failure(CopyFailure::Canceled, COPY_CANCELED);
  }
  // The copy keeps the recording's modification time; failing to carry it over does no harm.
  struct stat info {};
  if (::fstat(in.get(), &info) == 0) {
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    ::futimens(out.get(), times);
  }
  out.reset();
  const auto after = stamp_of(in.get());
  if (!before || before != after) return std::nullopt;
  return before;
}

constexpr std::string_view PART_SUFFIX = ".part";
constexpr size_t UUID_TEXT_BYTES = 36;

// ".<name>.<uuid>.part". The name is cut between two characters where the whole would pass what a file
// name may hold, so a source whose own name fits can always be copied.
std::string part_file_name(std::string_view name) {
  const std::string id = util::uuid_v7();
  const size_t around = std::string_view("...part").size() + id.size();
  return fmt::format(".{}.{}{}", util::prefix_within_bytes(name, util::FILE_NAME_MAX_BYTES - around), id,
                     PART_SUFFIX);
}

// Whether the file at candidate holds exactly the source's bytes.
std::expected<bool, CopyError> holds_the_same(const std::string& source, const std::string& candidate,
                                              const std::atomic<bool>& cancel) {
  auto same = same_contents(source, candidate, cancel);
  if (same) return *same;
  if (same.error() == ECANCELED) return failure(CopyFailure::Canceled, COPY_CANCELED);
  if (same.error() == EINVAL) return failure(CopyFailure::NotAFile, COPY_NOT_A_FILE);
  return os_failure(same.error());
}

// Where the copy goes: the source's name in the folder, or the first numbered name that is free. A file
// already there with the same size and the same bytes is a copy made before: its path comes back with
// `existing` set. One of the same size but other bytes is a different recording that reuses the name.
struct Target {
  std::string path;
  bool existing = false;
  std::optional<std::string> namesake;  // the first file of the same name and size but other bytes
};

std::expected<Target, CopyError> choose_target(const std::string& source, std::string_view storage_dir,
                                               std::string_view name, uint64_t size_bytes,
                                               const std::atomic<bool>& cancel) {
  Target target;
  target.path = joined(storage_dir, name);
  for (uint64_t n = 1;; target.path = joined(storage_dir, numbered_name(name, ++n))) {
    struct stat existing {};
    if (::stat(extended_length_path(target.path).c_str(), &existing) != 0) return target;
    if (static_cast<uint64_t>(existing.st_size) != size_bytes) continue;
    ZTRY(same, holds_the_same(source, target.path, cancel));
    if (same) {
      target.existing = true;
      return target;
    }
    if (!target.namesake) target.namesake = target.path;
  }
}

// Gives the finished part file the target's name. An import running beside this one may have put a file
// under that name since it was chosen: that file is never replaced. The name is chosen again instead,
// against what the part file holds: a file there with the same bytes is the copy (the part file goes),
// else the next free name. The part file is removed on every failure.
std::expected<Target, CopyError> place_copy(const std::string& part, std::string_view storage_dir,
                                            std::string_view name, uint64_t size_bytes, Target target,
                                            const std::atomic<bool>& cancel) {
  for (;;) {
    before_placing(target.path);
    auto renamed = rename_without_replacing(part, target.path);
    if (renamed) return target;
    if (renamed.error() != EEXIST) {
      ::unlink(extended_length_path(part).c_str());
      return os_failure(renamed.error());
    }
    auto again = choose_target(part, storage_dir, name, size_bytes, cancel);
    if (!again) {
      ::unlink(extended_length_path(part).c_str());
      return std::unexpected(again.error());
    }
    if (!again->namesake) again->namesake = std::move(target.namesake);
    target = std::move(*again);
    if (target.existing) {
      ::unlink(extended_length_path(part).c_str());
      return target;
    }
  }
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

std::string numbered_name(std::string_view file_name, uint64_t n) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", file_name, n);
  return fmt::format("{} ({}).{}", file_name.substr(0, dot), n, file_name.substr(dot + 1));
}

std::expected<std::string, CopyError> copy_into_storage(std::string_view source_text,
                                                        std::string_view storage_dir, const EmitEvent& emit,
                                                        const std::atomic<bool>& cancel) {
  const std::string source(source_text);
  CopyProgressState progress{file_name_text(source), std::chrono::steady_clock::now()};

  struct stat info {};
  if (::stat(extended_length_path(source).c_str(), &info) != 0) return os_failure(errno);
  const auto size_bytes = static_cast<uint64_t>(info.st_size);
  if (size_bytes == 0) return failure(CopyFailure::EmptyFile, COPY_EMPTY_FILE);

  std::error_code ec;
  fs::create_directories(fs::path(extended_length_path(storage_dir)), ec);
  if (ec) return os_failure(ec);

  // A twentieth more than the file, so the disk is not filled to the last byte.
  const auto need_bytes = static_cast<uint64_t>(static_cast<double>(size_bytes) * 1.05);
  if (auto free_bytes = platform::free_disk_bytes(fs::path(storage_dir));
      free_bytes && *free_bytes < need_bytes)
    return failure(CopyFailure::NoSpace, COPY_NO_SPACE);

  const auto name = file_name_of(source);
  if (!name) return failure(CopyFailure::NoFileName, COPY_NO_FILE_NAME);

  ZTRY(target, choose_target(source, storage_dir, *name, size_bytes, cancel));
  if (target.existing) return target.path;

  const std::string part = joined(storage_dir, part_file_name(*name));
  auto copied = copy_blocks(source, part, size_bytes, emit, cancel, progress);
  if (!copied) {
    ::unlink(extended_length_path(part).c_str());
    return std::unexpected(copied.error());
  }
  ZTRY(placed, place_copy(part, storage_dir, *name, size_bytes, std::move(target), cancel));
  if (placed.existing) return placed.path;
  if (const auto& source_stamp = *copied) remember_copy(*source_stamp, placed.path);
  if (placed.namesake) {
    util::logger(LOG_TARGET)
        .info("{}: {} has the same name and size but other content, copied as {}", source, *placed.namesake,
              placed.path);
  }
  return placed.path;
}

void set_before_placing_copy(std::function<void(const std::string& target)> hook) {
  std::lock_guard lock(placement_hook_mutex);
  placement_hook = std::move(hook);
}

bool is_part_file_name(std::string_view name) {
  // "." + at least one byte of the source's name + "." + uuid + ".part"
  if (name.size() < 3 + UUID_TEXT_BYTES + PART_SUFFIX.size()) return false;
  if (!name.starts_with('.') || !name.ends_with(PART_SUFFIX)) return false;
  const std::string_view rest = name.substr(0, name.size() - PART_SUFFIX.size());
  const std::string_view id = rest.substr(rest.size() - UUID_TEXT_BYTES);
  return rest[rest.size() - UUID_TEXT_BYTES - 1] == '.' && util::is_uuid_v7_text(id);
}

void remove_leftover_part_files(std::string_view storage_dir) {
  if (storage_dir.empty()) return;
  util::remove_files_named(fs::path(extended_length_path(storage_dir)), is_part_file_name);
}

}  // namespace zaltrin::storage
