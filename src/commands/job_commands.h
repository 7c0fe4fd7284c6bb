#pragma once
// Commands on single jobs: removing one from the queue and the archive, stopping the running one.
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "core/app_handle.h"

namespace zaltrin::commands {

// Deletes the job (its transcript, summary, chunks and vectors go with it). With delete_file, also
// deletes the recording when it lies inside the storage folder, on the recording's lane.
[[nodiscard]] core::Staged remove_job(core::AppHandle& app, const std::string& id, bool delete_file);

// Asks the worker to stop the job it is processing; it ends "canceled" and the queue goes on.
[[nodiscard]] CommandResult stop_current(core::AppHandle& app);

}  // namespace zaltrin::commands
