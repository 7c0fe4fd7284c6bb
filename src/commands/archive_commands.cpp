/*
 * Matches the recordings on disk with the jobs in the database, in two steps. The first reads what
 * it needs under the database lock and copies it out; the second is returned as folder work that
 * walks the disk later, without that lock.
 */
#include "commands/archive_commands.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/db_access.h"
#include "storage/mark/archive_move.h"
#include "storage/mark/storage_folder.h"
#include "storage/mark/storage_mark.h"
#include "storage/settings/settings_store.h"
#include "util/unicode_text.h"
#include "watch/walk.h"
#include "worker/upkeep/archive_follow.h"

namespace zaltrin::commands {

core::Staged find_recordings(core::AppHandle& app, const std::string& folder) {
  std::vector<storage::DigestedJob> jobs;
  std::vector<std::string> marks;
  {
    // The block limits the lock to the reads: it is released before the folder work is even built.
    ZTRY(db, lock_db(app.state()));
    ZTRY(digested, db_text(storage::digested_jobs(*db)));
    ZTRY(remembered, db_text(storage::remembered_marks(*db)));
    jobs = std::move(digested);
    marks = std::move(remembered);
  }
  // The closure owns its folder, jobs and marks but holds app by reference, so app must outlive
  // the work.
  return core::FolderWork{folder, "", [&app, folder, jobs = std::move(jobs), marks = std::move(marks)] {
                            return worker::repoint_found(app, folder,
                                                         storage::find_by_digest(jobs, folder, marks));
                          }};
}

core::Staged storage_orphans(core::AppHandle& app) {
  std::string folder;
  storage::KnownStorageFolder known;
  std::vector<std::string> named;
  {
    ZTRY(db, lock_db(app.state()));
    folder = storage::storage_folder_key(storage::load_settings(*db, app.app_data_dir()).storage_dir);
    if (folder.empty()) return CommandResult(util::Json::array());
    ZTRY(found, db_text(storage::known_storage_folder(*db, folder)));
    ZTRY(paths, db_text(storage::job_paths_under(*db, folder)));
    known = std::move(found);
    named = std::move(paths);
  }
  return core::FolderWork{folder, "storage_orphans",
                          [folder, known, named = std::move(named)]() -> CommandResult {
                            util::Json orphans = util::Json::array();
                            // Tested when the work runs, not when the jobs are read, so a folder
                            // replaced in between answers [].
                            if (!known.mark || !storage::StorageFolder(folder, known.mark).is_itself())
                              return orphans;
                            const std::unordered_set<std::string> with_job(named.begin(), named.end());
                            std::vector<std::string> files;
                            (void)watch::collect_audio_files(folder, true, 0, files);
                            for (const std::string& file : files) {
                              // The raw path is compared first and made valid UTF-8 only for the
                              // answer; a converted name could differ from the path its job
                              // stores.
                              if (!with_job.contains(file)) orphans.push_back(util::utf8_lossy(file));
                            }
                            return orphans;
                          }};
}

}  // namespace zaltrin::commands
