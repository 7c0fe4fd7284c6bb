#include "commands/job_commands.h"

#include "storage/settings_store.h"
#include "storage/storage_folder.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/os_error.h"
#include "worker/job_state.h"

namespace zaltrin::commands {

CommandResult remove_job(core::AppHandle& app, const std::string& id, bool delete_file) {
  core::AppState& state = app.state();
  std::optional<std::string> source_path;
  std::string storage_dir;
  {
    auto db = state.db.lock();
    if (!db) return std::unexpected(util::poisoned_lock_error());
    auto job = worker::load_job_by_id(**db, id);
    if (!job) return std::unexpected(storage::db_error_text(job.error()));
    if (*job) source_path = (*job)->source_path;
    storage_dir = storage::load_settings(**db, app.app_data_dir()).storage_dir;
  }
  {
    auto db = state.db.lock();
    if (!db) return std::unexpected(util::poisoned_lock_error());
    auto deleted = (*db)->execute("DELETE FROM jobs WHERE id = ?1", id);
    if (!deleted) return std::unexpected(storage::db_error_text(deleted.error()));
  }
  // Only a recording in the storage folder goes, whatever path reaches it: a link in the storage folder
  // to a folder elsewhere leads to a recording that the program did not copy.
  if (delete_file && source_path) {
    if (auto deleted = storage::delete_stored_recording(storage_dir, *source_path); !deleted) {
      util::logger("jobs").warn("cannot delete {}: {}", *source_path, util::os_error_text(deleted.error()));
    }
  }
  return nullptr;
}

CommandResult stop_current(core::AppHandle& app) {
  core::AppState& state = app.state();
  state.stop_requested = true;
  if (auto backend = state.current_backend.lock()) **backend = std::nullopt;
  return nullptr;
}

}  // namespace zaltrin::commands
