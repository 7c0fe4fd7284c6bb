#pragma once
// The import commands: add_paths over the import (worker/import/import.h) and cancel_copy.
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "core/app_handle.h"
#include "storage/settings/job_recognition.h"

namespace zaltrin::commands {

// The add_paths command: import_paths' result as JSON. copy, when given, stands for the setting
// copy_manual in this import; the new jobs are recognised in recognition's language and model where
// given (a language other than ru, en, auto or an unknown model id is refused before anything is added).
[[nodiscard]] CommandResult add_paths(core::AppHandle& app, const std::vector<std::string>& paths,
                                      std::optional<bool> copy,
                                      const storage::JobRecognition& recognition = {});

// The cancel_copy command: asks the running copy (if any) to stop; answers null.
[[nodiscard]] CommandResult cancel_copy(core::AppHandle& app);

}  // namespace zaltrin::commands
