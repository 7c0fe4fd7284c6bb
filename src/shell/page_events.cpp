/*
 * Holds event scripts while no page listens and delivers them in order once one does.
 */
#include "shell/page_events.h"

#include <utility>

namespace zaltrin::shell {

void PageEvents::send(std::string script) {
  if (listening_) {
    deliver_(script);
    return;
  }
  if (held_.size() >= limit_) {
    held_.pop_front();
    ++dropped_;
  }
  held_.push_back(std::move(script));
}

void PageEvents::page_loading() {
  listening_ = false;
}

size_t PageEvents::page_listening() {
  listening_ = true;
  // The exchange empties held_ before the first delivery, so no event waits twice.
  for (const std::string& script : std::exchange(held_, {})) deliver_(script);
  return std::exchange(dropped_, 0);
}

}  // namespace zaltrin::shell
