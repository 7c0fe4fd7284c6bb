#include "commands/archive_commands.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/db_access.h"
#include "storage/archive_move.h"
#include "storage/settings_store.h"
#include "storage/storage_folder.h"
#include "storage/storage_mark.h"
#include "util/log.h"
#include "util/unicode_text.h"
#include "watch/walk.h"
#include "worker/job_state.h"

namespace zaltrin::commands {

namespace {

// Points the jobs found at their new paths and answers what the window says of it.
CommandResult repointed(core::AppHandle& app, const std::string& folder,
                        const storage::FoundRecordings& looked) {
  if (looked.refused) return std::unexpected(*looked.refused);
  size_t changed = 0;
  if (!looked.found.empty()) {
    ZTRY(db, lock_db(app.state()));
    ZTRY(count, db_text(storage::repoint_jobs(*db, looked.found)));
    changed = count;
  }
  const size_t missing = looked.missing + (looked.found.size() - changed);
  const std::string key = storage::storage_folder_key(folder);
  util::logger("storage").info("{} recordings found at {}; {} not found", changed, util::utf8_lossy(key),
                               missing);
  if (changed > 0) worker::emit_queue_changed(app);
  return util::Json{{"folder", util::utf8_lossy(key)}, {"found", changed}, {"missing", missing}};
}

}  // namespace

CommandResult follow_moved_archive(core::AppHandle& app, const std::string& folder, const std::string& mark) {
  std::vector<storage::EarlierFolder> earlier;
  {
    ZTRY(db, lock_db(app.state()));
    ZTRY(found, db_text(storage::earlier_folders(*db, mark, folder)));
    earlier = std::move(found);
  }
  if (earlier.empty()) return nullptr;
  return repointed(app, folder, storage::find_moved_recordings(earlier, folder));
}

core::Staged find_recordings(core::AppHandle& app, const std::string& folder) {
  std::vector<storage::DigestedJob> jobs;
  std::vector<std::string> marks;
  {
    ZTRY(db, lock_db(app.state()));
    ZTRY(digested, db_text(storage::digested_jobs(*db)));
    ZTRY(remembered, db_text(storage::remembered_marks(*db)));
    jobs = std::move(digested);
    marks = std::move(remembered);
  }
  return core::FolderWork{folder, "", [&app, folder, jobs = std::move(jobs), marks = std::move(marks)] {
                            return repointed(app, folder, storage::find_by_digest(jobs, folder, marks));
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
                            if (!known.mark || !storage::StorageFolder(folder, known.mark).is_itself())
                              return orphans;
                            const std::unordered_set<std::string> with_job(named.begin(), named.end());
                            std::vector<std::string> files;
                            (void)watch::collect_audio_files(folder, true, 0, files);
                            for (const std::string& file : files) {
                              if (!with_job.contains(file)) orphans.push_back(util::utf8_lossy(file));
                            }
                            return orphans;
                          }};
}

}  // namespace zaltrin::commands
