/*
 * Two commands answering with a value or an error text: one walks the disk without the database,
 * the other empties a table under its lock.
 */
#include "watch/watch_commands.h"

#include <vector>

#include "util/guarded.h"
#include "util/paths.h"
#include "util/unicode_text.h"
#include "watch/walk.h"
#include "watch/watched_files.h"

namespace zaltrin::watch {

core::CommandResult folder_audio_files(const std::string& path, bool recursive) {
  std::vector<std::string> files;
  if (!collect_audio_files(util::path_of_text(path), recursive, 0, files))
    return std::unexpected(FOLDER_NOT_READABLE);
  util::Json list = util::Json::array();
  // The walk works on path bytes, the answer on their texts.
  for (const auto& file : files) list.push_back(util::path_text(file));
  return list;
}

core::CommandResult clear_watched_files(core::AppState& state) {
  auto db = state.db.lock();
  // Without the lock, neither rows nor generation change.
  if (!db) return std::unexpected(util::poisoned_lock_error());
  auto deleted = clear_watched_file_rows(**db);
  if (!deleted) return std::unexpected(storage::db_error_text(deleted.error()));
  return *deleted;
}

}  // namespace zaltrin::watch
