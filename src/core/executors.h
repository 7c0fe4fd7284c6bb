#pragma once
// Where the front end's commands run, for the window and the headless driver alike. Ordinary commands
// run one after another, in the order they arrive, on the command thread. An import may walk a whole disk
// and copy gigabytes: imports run one after another on the import thread (so their jobs are made in the
// order the paths were given), and the commands behind them go on. A task (a summary on request, the
// update check and installation, a pack import) runs on a detached thread of its own.
#include <expected>
#include <functional>
#include <system_error>

#include "util/work_queue.h"

namespace zaltrin::core {

class Executors {
 public:
  // Starts the command thread "zaltrin-command" and the import thread "zaltrin-import".
  Executors();
  // Runs what is queued on each thread, then joins it.
  ~Executors() = default;
  Executors(const Executors&) = delete;
  Executors& operator=(const Executors&) = delete;

  // False once finish has ended that thread: the work never runs and the caller answers for it.
  [[nodiscard]] bool post_command(std::function<void()> work) { return commands_.post(std::move(work)); }
  [[nodiscard]] bool post_import(std::function<void()> work) { return imports_.post(std::move(work)); }
  // Nobody waits for a task; a thread that cannot be started is the error.
  [[nodiscard]] std::expected<void, std::error_code> start_task(std::function<void()> work);

  // Runs every command queued so far, then every import queued so far (those commands may have queued
  // more), and waits for them. Tasks are not waited for. Called by the one who ends the input of
  // commands; what is posted afterwards is refused.
  void finish();

 private:
  // Declared in the order finish() drains them: commands post imports.
  util::WorkQueue commands_;
  util::WorkQueue imports_;
};

}  // namespace zaltrin::core
