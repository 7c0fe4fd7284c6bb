#pragma once
// The commands through which the front end sees and steers the queue. None of them runs a job: they
// change rows, the run list and the flags, and the worker acts on its next tick.
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/command_result.h"
#include "storage/settings/settings.h"

namespace zaltrin::worker {

// {"jobs":[...], "state":"running"|"idle"}
[[nodiscard]] core::CommandResult list_jobs(core::AppHandle& app);
// The starts answer "model_missing" when the model is not installed: for the whole queue, the settings'
// model; for a job, the model it runs with (its own, storage/settings/job_recognition.h, else the settings');
// for several, when none of them has its model.
[[nodiscard]] core::CommandResult start_queue(core::AppHandle& app);
[[nodiscard]] core::CommandResult start_job(core::AppHandle& app, const std::string& id);
[[nodiscard]] core::CommandResult start_jobs(core::AppHandle& app, const std::vector<std::string>& ids);
[[nodiscard]] core::CommandResult stop_queue(core::AppHandle& app);

// The job becomes queued again with progress 0, no error and no finish time. A done job runs whole
// again; any other job whose run was cut short after it stored its transcript resumes after it, as it
// does when start_queue or the start-up repair takes it up (CurrentRunTranscript).
[[nodiscard]] storage::DbResult<void> requeue_job(storage::Database& db, std::string_view id);

// After an import that added jobs: starts the whole queue when watch_auto_start is on and the engine is
// ready.
void auto_start_queue(core::AppHandle& app, const storage::Settings& settings, size_t added);

}  // namespace zaltrin::worker
