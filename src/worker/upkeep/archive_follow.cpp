/*
 * Finds the folders the database knows for a mark, looks for their recordings in the new folder
 * and points the jobs there. The lock is taken twice, once to read the earlier folders and once to
 * change the rows, with the search of the disk in between.
 */
#include "worker/upkeep/archive_follow.h"

#include <utility>
#include <vector>

#include "storage/mark/storage_mark.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "worker/queue/job_state.h"

namespace zaltrin::worker {

using storage::db_text;

core::CommandResult repoint_found(core::AppHandle& app, const std::string& folder,
                                  const storage::FoundRecordings& looked) {
  // Leaves before the lock is taken, so a refused move changes no row.
  if (looked.refused) return std::unexpected(*looked.refused);
  size_t changed = 0;
  if (!looked.found.empty()) {
    auto db = app.state().db.lock();
    if (!db) return std::unexpected(util::poisoned_lock_error());
    ZTRY(count, db_text(storage::repoint_jobs(**db, looked.found)));
    changed = count;
  }
  // Recordings found whose rows did not change count as missing too: 2 missing, 10 found and 9
  // changed give 3.
  const size_t missing = looked.missing + (looked.found.size() - changed);
  const std::string key = storage::storage_folder_key(folder);
  util::logger("storage").info("{} recordings found at {}; {} not found", changed, util::utf8_lossy(key),
                               missing);
  if (changed > 0) emit_queue_changed(app);
  return util::Json{{"folder", util::utf8_lossy(key)}, {"found", changed}, {"missing", missing}};
}

core::CommandResult follow_moved_archive(core::AppHandle& app, const std::string& folder,
                                         const std::string& mark) {
  std::vector<storage::EarlierFolder> earlier;
  {
    auto db = app.state().db.lock();
    if (!db) return std::unexpected(util::poisoned_lock_error());
    ZTRY(found, db_text(storage::earlier_folders(**db, mark, folder)));
    // Moved out of the block, which ends the hold of db before the files are searched.
    earlier = std::move(found);
  }
  if (earlier.empty()) return nullptr;
  return repoint_found(app, folder, storage::find_moved_recordings(earlier, folder));
}

}  // namespace zaltrin::worker
