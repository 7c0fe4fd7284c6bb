/*
 * Sets up the command and import queues, detaches tasks and drains both queues.
 */
#include "core/executors.h"

#include "util/threads.h"

namespace zaltrin::core {

Executors::Executors() : commands_("zaltrin-command"), imports_("zaltrin-import") {}

std::expected<void, std::error_code> Executors::start_task(std::function<void()> work) {
  return util::start_detached("task", std::move(work));
}

// In the reverse order, imports posted by still-queued commands would be refused.
void Executors::finish() {
  commands_.finish();
  imports_.finish();
}

}  // namespace zaltrin::core
