#include "app/lifecycle.h"

#include "asr/engine_process.h"

namespace zaltrin::app {

void prepare_exit(AppHandle& app) {
  AppState* state = app.try_state();
  if (state == nullptr) return;
  state->queue_running = false;
  state->stop_requested = true;
  asr::kill_engine_processes();
}

}  // namespace zaltrin::app
