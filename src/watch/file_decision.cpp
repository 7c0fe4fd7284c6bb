/*
 * Compares a file's current size and last-write time with its stored row to choose the next step.
 * A first sight or any difference marks the file pending and waits; a match leads on to the
 * handled test, the stability window and the search for a job, in that order. An Import answer
 * writes nothing here, so the row stays pending until the caller marks it.
 */
#include "watch/file_decision.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "util/log.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "watch/watched_files.h"
#include "worker/import/import.h"

namespace zaltrin::watch {
namespace {

// The row of a file. A name that is not UTF-8 was once recorded by its text: such a row, handled and
// matching the file, is taken over under the name's bytes, so that the file is not taken for a new one.
storage::DbResult<std::optional<WatchedFile>> stored_row(storage::Database& db, const ScanFile& file,
                                                         const FileInfo& info) {
  ZTRY(row, watched_file(db, file.path));
  if (row || file.text == file.path) return row;
  ZTRY(by_text, watched_file(db, file.text));
  if (!by_text || !by_text->added_at || by_text->size != info.size || by_text->mtime != info.mtime)
    return std::nullopt;
  ZCHECK(mark_watched_file_pending(db, file.path, info.size, info.mtime, by_text->seen_at));
  ZCHECK(mark_watched_file_added(db, file.path, *by_text->added_at, by_text->copy_path));
  return by_text;
}

}  // namespace

ScanFile scan_file(std::string path) {
  std::string text = util::utf8_lossy(path);
  return {std::move(path), std::move(text)};
}

std::expected<FileInfo, int> file_info(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno);
  // Nanoseconds are cut, not rounded: 12 s and 345,678,901 ns give 12000 + 345 = 12345.
  const int64_t mtime = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return FileInfo{static_cast<int64_t>(info.st_size), std::max<int64_t>(mtime, 0)};
}

storage::DbResult<Decision> decide_file(storage::Database& db, const ScanFile& file, const FileInfo& info,
                                        int64_t now, int64_t stability_window_ms) {
  ZTRY(row, stored_row(db, file, info));
  if (!row || row->size != info.size || row->mtime != info.mtime) {
    ZCHECK(mark_watched_file_pending(db, file.path, info.size, info.mtime, now));
    return Decision{FileAction::Wait};
  }
  if (row->added_at) return Decision{FileAction::RemoveSource, std::move(row->copy_path)};
  // With a window of 5000 and seen_at 10000, a look at 14999 still waits and one at 15000 goes on.
  if (now - row->seen_at < stability_window_ms) return Decision{FileAction::Wait};  // still settling
  ZTRY(has_job, worker::has_job_with_source(db, file.path));
  if (has_job) {
    ZCHECK(mark_watched_file_added(db, file.path, now, std::nullopt));
    return Decision{FileAction::Accepted};
  }
  return Decision{FileAction::Import};
}

std::span<const FileCheck> batch_at(const std::vector<FileCheck>& files, size_t at) {
  // Of 150 files, the batches at 0, 64 and 128 hold 64, 64 and 22. at must not exceed
  // files.size(), or the unsigned subtraction wraps.
  return std::span(files).subspan(at, std::min(FILES_PER_BATCH, files.size() - at));
}

void warn_file(const FileCheck& check, std::string_view text) {
  util::logger("watch").warn("{}: {}", check.file.text, text);
}

}  // namespace zaltrin::watch
