#include "commands/job_commands.h"

#include "commands/db_access.h"
#include "storage/mark/storage_folder.h"
#include "storage/settings/settings_store.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"
#include "worker/queue/job_state.h"

namespace zaltrin::commands {

namespace {

// The recording of a job (none for an unknown id) and the storage folder.
std::expected<std::pair<std::optional<std::string>, std::string>, std::string> job_recording(
    core::AppHandle& app, const std::string& id) {
  core::AppState& state = app.state();
  ZTRY(db, lock_db(state));
  ZTRY(job, db_text(worker::load_job_by_id(*db, id)));
  std::optional<std::string> source_path;
  if (job) source_path = job->source_path;
  return std::pair{std::move(source_path), storage::load_settings(*db, app.app_data_dir()).storage_dir};
}

CommandResult delete_job_row(core::AppState& state, const std::string& id) {
  ZTRY(db, lock_db(state));
  ZCHECK(db_text(db->execute("DELETE FROM jobs WHERE id = ?1", id)));
  return nullptr;
}

}  // namespace

core::Staged remove_job(core::AppHandle& app, const std::string& id, bool delete_file) {
  if (!delete_file) return delete_job_row(app.state(), id);
  auto found = job_recording(app, id);
  if (!found) return CommandResult(std::unexpected(std::move(found).error()));
  auto& [source_path, storage_dir] = *found;
  if (!source_path) return delete_job_row(app.state(), id);
  // The job and its recording go together on the recording's lane, the row first, and the answer comes
  // after both: a call that is answered with an error (its lane cannot be had) changes nothing. Only a
  // recording in the storage folder goes, whatever path reaches it: a link in the storage folder to a
  // folder elsewhere leads to a recording that the program did not copy.
  return core::FolderWork{*source_path, "",
                          [&state = app.state(), id, path = *source_path,
                           storage_dir = std::move(storage_dir)]() -> CommandResult {
                            ZCHECK(delete_job_row(state, id));
                            if (auto removed = storage::delete_stored_recording(storage_dir, path); !removed)
                              util::logger("jobs").warn("cannot delete {}: {}", path,
                                                        util::os_error_text(removed.error()));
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
