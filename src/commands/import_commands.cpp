#include "commands/import_commands.h"

#include "util/try.h"
#include "worker/import.h"

namespace zaltrin::commands {

CommandResult add_paths(core::AppHandle& app, const std::vector<std::string>& paths,
                        std::optional<bool> copy) {
  ZTRY(result, worker::import_paths(app, paths, copy));
  return worker::import_result_to_json(result);
}

CommandResult cancel_copy(core::AppHandle& app) {
  app.state().copy_cancel.exchange(true);
  return nullptr;
}

}  // namespace zaltrin::commands
