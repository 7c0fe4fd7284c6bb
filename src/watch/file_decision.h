#pragma once
// What a scan decides about one file of a known folder from its watched_files row: wait while it is new,
// changed or settling, import it once it has been quiet for the stability window, take it as handled when a
// job has it already, or, once handled, see whether its source may go.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/database.h"

namespace zaltrin::watch {

// A file as the walk found it: its bytes for the file system, the import and the rows (two names that are
// not UTF-8 may read alike and still be two files), its text for the log.
struct ScanFile {
  std::string path;
  std::string text;
};

// The file's text for the log beside its bytes.
ScanFile scan_file(std::string path);

struct FileInfo {
  int64_t size = 0;
  int64_t mtime = 0;  // Unix milliseconds, 0 before 1970
};

// Size and last-write time, links followed; the system's error number on failure.
std::expected<FileInfo, int> file_info(const std::string& path);

// The stored decision about one file of a known folder.
enum class FileAction {
  Wait,          // new, changed or still settling: pending
  Import,        // stable and no job has it
  Accepted,      // stable and a job already has it: handled now
  RemoveSource,  // handled before
};

struct Decision {
  FileAction action = FileAction::Wait;
  std::optional<std::string> copy_path;  // of a handled file: the copy its import made
};

// Decides about the file against its row, writing the row as the decision says. A name that is not UTF-8
// was once recorded by its text: such a row, handled and matching the file, is taken over under the name's
// bytes, so that the file is not taken for a new one.
storage::DbResult<Decision> decide_file(storage::Database& db, const ScanFile& file, const FileInfo& info,
                                        int64_t now, int64_t stability_window_ms);

// How many files are decided, or marked after their imports, in one transaction: the db lock is held
// for one batch at a time, and a crash between the imports of a batch and their marks leaves at most
// that many imported files pending.
constexpr size_t FILES_PER_BATCH = 64;

// A file of a known folder that its row decides about, as the scan found it.
struct FileCheck {
  ScanFile file;
  FileInfo info;
  int64_t now = 0;  // when it was looked at, Unix milliseconds
};

// The batch of `files` that begins at `at`.
std::span<const FileCheck> batch_at(const std::vector<FileCheck>& files, size_t at);

// A warning about a file in the watch log: its text and what was found.
void warn_file(const FileCheck& check, std::string_view text);

}  // namespace zaltrin::watch
