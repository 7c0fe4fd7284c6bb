/*
 * Keeps the scans' memory as rows keyed by path. A file's row is written as pending, then updated
 * to handled; recording the file again makes it pending once more, while a baseline writes it
 * handled from the start. No function here opens a transaction, so a caller whose writes must hold
 * together opens one around them. A counter kept in memory beside the table tells scans that the
 * rows they remember were cleared.
 */
#include "watch/watched_files.h"

#include <atomic>

#include "util/try.h"

namespace zaltrin::watch {
namespace {

// On a known path this also clears added_at and copy_path, so a file that changed after its import
// waits again and no longer names the copy of its old content.
constexpr const char* MARK_PENDING_SQL =
    "INSERT INTO watched_files (path, size, mtime, seen_at, added_at) VALUES (?1, ?2, ?3, ?4, NULL)\n"
    "         ON CONFLICT(path) DO UPDATE SET size = excluded.size, mtime = excluded.mtime,\n"
    "                                        seen_at = excluded.seen_at, added_at = NULL, copy_path = NULL";
// Only an UPDATE: a path without a row stays unrecorded and no error is raised, so the pending row
// has to exist first.
constexpr const char* MARK_ADDED_SQL =
    "UPDATE watched_files SET added_at = ?1, copy_path = ?3 WHERE path = ?2";
constexpr const char* FILE_STATE_SQL =
    "SELECT size, mtime, seen_at, added_at, copy_path FROM watched_files WHERE path = ?1";
// ?1 is a folder's path with its trailing slash, ?2 the same with the slash raised to the next byte ('0'):
// the paths from ?1 up to ?2 are those of the folder's files, whatever bytes their names hold.
constexpr const char* FILES_UNDER_SQL =
    "SELECT path, size, mtime, seen_at, added_at, copy_path FROM watched_files WHERE path >= ?1 AND path < "
    "?2";
constexpr const char* FOLDER_STATE_SQL = "SELECT recursive FROM watched_folders WHERE path = ?1";
constexpr const char* FILE_BASELINE_SQL =
    "INSERT INTO watched_files (path, size, mtime, seen_at, added_at) VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "         ON CONFLICT(path) DO UPDATE SET size = excluded.size, mtime = excluded.mtime,\n"
    "                                        seen_at = excluded.seen_at, added_at = excluded.added_at,\n"
    "                                        copy_path = NULL";
constexpr const char* FOLDER_BASELINE_SQL =
    "INSERT INTO watched_folders (path, recursive, initialized_at) VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT(path) DO UPDATE SET recursive = excluded.recursive,\n"
    "                                            initialized_at = excluded.initialized_at";
constexpr const char* CLEAR_FILES_SQL = "DELETE FROM watched_files";

// Atomic, so that it can be read without the database lock.
std::atomic<uint64_t> rows_generation{0};

}  // namespace

storage::DbResult<void> mark_watched_file_pending(storage::Database& db, const std::string& path,
                                                  int64_t size, int64_t mtime, int64_t seen_at) {
  ZCHECK(db.execute(MARK_PENDING_SQL, path, size, mtime, seen_at));
  return {};
}

storage::DbResult<void> mark_watched_file_added(storage::Database& db, const std::string& path,
                                                int64_t added_at,
                                                const std::optional<std::string>& copy_path) {
  ZCHECK(db.execute(MARK_ADDED_SQL, added_at, path, copy_path));
  return {};
}

storage::DbResult<std::optional<WatchedFile>> watched_file(storage::Database& db, const std::string& path) {
  ZTRY(stmt, db.prepare(FILE_STATE_SQL));
  stmt.bind(1, path);
  ZTRY(has_row, stmt.step());
  // No row means never recorded, which differs from a pending row, whose added_at is empty.
  if (!has_row) return std::nullopt;
  return WatchedFile{stmt.get_int64(0), stmt.get_int64(1), stmt.get_int64(2), stmt.get_opt_int64(3),
                     stmt.get_opt_text(4)};
}

storage::DbResult<std::unordered_map<std::string, WatchedFile>> watched_files_under(
    storage::Database& db, const std::string& prefix) {
  std::unordered_map<std::string, WatchedFile> rows;
  std::string folder = prefix.ends_with('/') ? prefix : prefix + '/';
  std::string above = folder;
  // For "/rec" the range runs from "/rec/" up to "/rec0": "/rec/a.wav" and "/rec/sub/b.wav" lie in
  // it, "/rec-old/a.wav" sorts before it and "/rec2/a.wav" after it.
  above.back() = '/' + 1;
  ZTRY(stmt, db.prepare(FILES_UNDER_SQL));
  stmt.bind(1, folder).bind(2, above);
  for (;;) {
    ZTRY(has_row, stmt.step());
    if (!has_row) return rows;
    rows.emplace(stmt.get_text(0), WatchedFile{stmt.get_int64(1), stmt.get_int64(2), stmt.get_int64(3),
                                               stmt.get_opt_int64(4), stmt.get_opt_text(5)});
  }
}

storage::DbResult<std::optional<bool>> watched_folder_recursive(storage::Database& db,
                                                                const std::string& path) {
  ZTRY(stmt, db.prepare(FOLDER_STATE_SQL));
  stmt.bind(1, path);
  ZTRY(has_row, stmt.step());
  if (!has_row) return std::nullopt;
  return stmt.get_int64(0) != 0;
}

storage::DbResult<void> take_baseline(storage::Database& db, const std::string& folder, bool recursive,
                                      const std::vector<FileStamp>& files, int64_t now) {
  for (const auto& file : files)
    ZCHECK(db.execute(FILE_BASELINE_SQL, file.path, file.size, file.mtime, now, now));
  // Written last, so that a folder new to the table stays unknown when a file's row fails; the
  // baseline can then be taken again, its upserts overwriting the rows already there.
  ZCHECK(db.execute(FOLDER_BASELINE_SQL, folder, recursive, now));
  return {};
}

uint64_t watched_files_generation() {
  return rows_generation.load();
}

storage::DbResult<int64_t> clear_watched_file_rows(storage::Database& db) {
  ++rows_generation;  // before the rows go: a scan that reads them after this sees the new number
  ZTRY(stmt, db.prepare(CLEAR_FILES_SQL));
  ZCHECK(stmt.run());
  // Read straight after the DELETE, before another write can replace the count.
  return db.changes();
}

}  // namespace zaltrin::watch
