#pragma once
// The commands through which the front end sees and steers the queue. None of them runs a job: they
// change rows, the run list and the flags, and the worker acts on its next tick.
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "commands/dispatcher.h"
#include "storage/settings.h"

namespace zaltrin::worker {

// {"jobs":[...], "state":"running"|"idle"}
commands::CommandResult list_jobs(app::AppHandle& app);
commands::CommandResult start_queue(app::AppHandle& app);
commands::CommandResult start_job(app::AppHandle& app, const std::string& id);
commands::CommandResult start_jobs(app::AppHandle& app, const std::vector<std::string>& ids);
commands::CommandResult stop_queue(app::AppHandle& app);

// The job becomes queued again with progress 0, no error and no finish time.
storage::DbResult<void> requeue_job(storage::Database& db, std::string_view id);

// After an import that added jobs: starts the whole queue when watch_auto_start is on and the engine is
// ready.
void auto_start_queue(app::AppHandle& app, const storage::Settings& settings, size_t added);

}  // namespace zaltrin::worker
