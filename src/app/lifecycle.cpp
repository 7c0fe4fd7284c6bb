#include "app/lifecycle.h"

namespace zaltrin::app {

void prepare_exit(AppHandle& app) {
  AppState* state = app.try_state();
  if (state == nullptr) return;
  state->queue_running = false;
  state->stop_requested = true;
}

}  // namespace zaltrin::app
