/*
 * Hands the paths to the import and answers its result as JSON or its error text; cancel_copy only
 * raises a shared flag.
 */
#include "commands/import.h"

#include "worker/import.h"

namespace zaltrin::commands {

CommandResult add_paths(core::AppHandle& app, const std::vector<std::string>& paths) {
  auto result = worker::import_paths(app, paths);
  if (!result) return std::unexpected(result.error());
  return worker::import_result_to_json(*result);
}

CommandResult cancel_copy(core::AppHandle& app) {
  app.state().copy_cancel.exchange(true);
  return nullptr;
}

}  // namespace zaltrin::commands
