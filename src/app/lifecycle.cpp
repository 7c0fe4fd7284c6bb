/*
 * Keeps one process-wide list of exit steps behind a mutex and runs it once the queue flags are
 * set and the engine processes killed.
 */
#include "app/lifecycle.h"

#include <mutex>
#include <vector>

#include "asr/engine_process.h"

namespace zaltrin::app {
namespace {

struct ExitSteps {
  std::mutex mutex;
  std::vector<std::function<void()>> steps;
};

ExitSteps& exit_steps() {
  static auto* steps = new ExitSteps();  // never destroyed: a thread may exit while the process ends
  return *steps;
}

void run_exit_steps() {
  // Copied under the lock, run without it: a step may itself call add_exit_step without deadlock,
  // and what it adds waits for the next prepare_exit.
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(exit_steps().mutex);
    steps = exit_steps().steps;
  }
  for (const auto& step : steps) step();
}

}  // namespace

void prepare_exit(core::AppHandle& app) {
  if (core::AppState* state = app.try_state()) {
    state->stop_requested = true;
    state->queue_running = false;
    asr::kill_engine_processes();
  }
  run_exit_steps();
}

void add_exit_step(std::function<void()> step) {
  std::lock_guard lock(exit_steps().mutex);
  exit_steps().steps.push_back(std::move(step));
}

}  // namespace zaltrin::app
