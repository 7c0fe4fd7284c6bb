#include "commands/job_commands.h"

#include "commands/db_access.h"
#include "storage/settings_store.h"
#include "storage/storage_folder.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"
#include "worker/job_state.h"

namespace zaltrin::commands {

namespace {

// Deletes the job's row; answers the recording it had (none for an unknown id) and the storage folder.
std::expected<std::pair<std::optional<std::string>, std::string>, std::string> delete_job_row(
    core::AppHandle& app, const std::string& id) {
  core::AppState& state = app.state();
  std::optional<std::string> source_path;
  std::string storage_dir;
  {
    ZTRY(db, lock_db(state));
    ZTRY(job, db_text(worker::load_job_by_id(*db, id)));
    if (job) source_path = job->source_path;
    storage_dir = storage::load_settings(*db, app.app_data_dir()).storage_dir;
  }
  ZTRY(db, lock_db(state));
  ZCHECK(db_text(db->execute("DELETE FROM jobs WHERE id = ?1", id)));
  return std::pair{std::move(source_path), std::move(storage_dir)};
}

}  // namespace

core::Staged remove_job(core::AppHandle& app, const std::string& id, bool delete_file) {
  auto deleted = delete_job_row(app, id);
  if (!deleted) return CommandResult(std::unexpected(std::move(deleted).error()));
  const auto& [source_path, storage_dir] = *deleted;
  if (!delete_file || !source_path) return CommandResult(nullptr);
  // The job is gone; its recording goes on the recording's lane, and the answer comes after it. Only a
  // recording in the storage folder goes, whatever path reaches it: a link in the storage folder to a
  // folder elsewhere leads to a recording that the program did not copy.
  return core::FolderWork{
      *source_path, "", [path = *source_path, storage_dir = storage_dir]() -> CommandResult {
        if (auto removed = storage::delete_stored_recording(storage_dir, path); !removed)
          util::logger("jobs").warn("cannot delete {}: {}", path, util::os_error_text(removed.error()));
        return nullptr;
      }};
}

CommandResult stop_current(core::AppHandle& app) {
  core::AppState& state = app.state();
  state.stop_requested = true;
  if (auto backend = state.current_backend.lock()) **backend = std::nullopt;
  return nullptr;
}

}  // namespace zaltrin::commands
