/*
 * Checks the requested language and model, runs the import and answers its result as JSON, with a
 * separate command to stop a copy.
 */
#include "commands/import_commands.h"

#include <fmt/format.h>

#include "util/try.h"
#include "worker/import/import.h"

namespace zaltrin::commands {

CommandResult add_paths(core::AppHandle& app, const std::vector<std::string>& paths, std::optional<bool> copy,
                        const storage::JobRecognition& recognition) {
  // An absent language or model skips its check.
  if (recognition.language && !storage::is_recognition_language(*recognition.language))
    return std::unexpected(fmt::format("unknown language: {}", *recognition.language));
  if (recognition.model && !storage::engine_of_model(*recognition.model))
    return std::unexpected(fmt::format("unknown model: {}", *recognition.model));
  ZTRY(result, worker::import_paths(app, paths, {copy, recognition}));
  return worker::import_result_to_json(result);
}

CommandResult cancel_copy(core::AppHandle& app) {
  // Only the flag is set; the call does not wait for the copy to stop.
  app.state().copy_cancel.exchange(true);
  return nullptr;
}

}  // namespace zaltrin::commands
