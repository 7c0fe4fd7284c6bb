#include "app/lifecycle.h"

#include "asr/engine_process.h"

namespace zaltrin::app {

void prepare_exit(core::AppHandle& app) {
  core::AppState* state = app.try_state();
  if (state == nullptr) return;
  state->stop_requested = true;
  state->queue_running = false;
  asr::kill_engine_processes();
}

}  // namespace zaltrin::app
