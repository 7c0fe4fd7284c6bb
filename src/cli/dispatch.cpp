/*
 * Turns the dispatcher's callback into a blocking call: the callback fulfils a promise while the
 * calling thread waits on its future.
 */
#include "cli/dispatch.h"

#include <future>

#include "commands/dispatcher.h"

namespace zaltrin::cli {

core::CommandResult call_command(core::AppHandle& app, std::string name, util::Json args) {
  // Shared so that the callback can be copied, which a promise captured directly would prevent.
  auto answer = std::make_shared<std::promise<core::CommandResult>>();
  auto answered = answer->get_future();
  commands::submit_command(app, std::move(name), std::move(args),
                           [answer](core::CommandResult result) { answer->set_value(std::move(result)); });
  return answered.get();
}

}  // namespace zaltrin::cli
