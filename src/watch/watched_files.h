#pragma once
// The watcher's memory in the database: table watched_files (every audio file a scan has seen, pending
// while added_at is NULL) and table watched_folders (the folders taken stock of, with the recursive flag
// of that time).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/db/database.h"

namespace zaltrin::watch {

// A file's row as last recorded.
struct WatchedFile {
  int64_t size = 0;
  int64_t mtime = 0;  // last-write time, Unix milliseconds
  int64_t seen_at = 0;
  std::optional<int64_t> added_at;  // none while pending
  // The copy in the storage folder that this folder's own import made of the file (or found holding its
  // bytes); none when it made none, for a file taken into a baseline and for one accepted because a job
  // already held it.
  std::optional<std::string> copy_path;
};

// A file's size and last-write time as a scan records them.
struct FileStamp {
  std::string path;  // the path's bytes, as the walk produced them
  int64_t size = 0;
  int64_t mtime = 0;
};

// Records a new or changed file as pending (added_at NULL, no copy) seen at seen_at.
[[nodiscard]] storage::DbResult<void> mark_watched_file_pending(storage::Database& db,
                                                                const std::string& path, int64_t size,
                                                                int64_t mtime, int64_t seen_at);

// The file is handled: imported (with the copy its import made, if any), or accepted because a job
// already holds it.
[[nodiscard]] storage::DbResult<void> mark_watched_file_added(storage::Database& db, const std::string& path,
                                                              int64_t added_at,
                                                              const std::optional<std::string>& copy_path);

[[nodiscard]] storage::DbResult<std::optional<WatchedFile>> watched_file(storage::Database& db,
                                                                         const std::string& path);

// The rows of every file below the folder `prefix` (its path, with or without its trailing slash), by path.
[[nodiscard]] storage::DbResult<std::unordered_map<std::string, WatchedFile>> watched_files_under(
    storage::Database& db, const std::string& prefix);

// The recursive flag stored at the folder's last baseline; none when it has had none.
[[nodiscard]] storage::DbResult<std::optional<bool>> watched_folder_recursive(storage::Database& db,
                                                                              const std::string& path);

// The folder's baseline: every file recorded as handled at `now`, then the folder row. Not one
// transaction: the first failure stops it, rows written before stay and the folder row is not written.
[[nodiscard]] storage::DbResult<void> take_baseline(storage::Database& db, const std::string& folder,
                                                    bool recursive, const std::vector<FileStamp>& files,
                                                    int64_t now);

// Grows each time the rows are changed other than by a scan (clear_watched_file_rows), so that a scan
// knows when the rows it remembers no longer hold.
uint64_t watched_files_generation();

// Forgets every file (the folders stay known); answers the number of rows deleted.
[[nodiscard]] storage::DbResult<int64_t> clear_watched_file_rows(storage::Database& db);

}  // namespace zaltrin::watch
