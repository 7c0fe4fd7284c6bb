#pragma once
// Where the front end's commands run, for the window and the headless driver alike. Ordinary commands
// answer from the database and memory, one after another, in the order they arrive, on the command
// thread. The part of a command that touches a user's folder or recording runs on the lane of what it
// waits on (core/folder_lanes.h), so that a share whose server went away holds up only the calls that
// wait on it. An import may walk a whole disk and copy gigabytes: imports run one after another on the
// import thread (so their jobs are made in the order the paths were given), and the commands behind them
// go on. A task (a summary on request, the update check and installation, a pack import) runs on a
// detached thread of its own.
#include <expected>
#include <functional>
#include <system_error>

#include "core/folder_lanes.h"
#include "util/work_queue.h"

namespace zaltrin::core {

class Executors {
 public:
  // Starts the command thread "zaltrin-command" and the import thread "zaltrin-import".
  Executors();
  // Runs what is queued on each thread, then joins it; then waits for the folder lanes.
  ~Executors() = default;
  Executors(const Executors&) = delete;
  Executors& operator=(const Executors&) = delete;

  // False once finish has ended that thread: the work never runs and the caller answers for it.
  [[nodiscard]] bool post_command(std::function<void()> work) { return commands_.post(std::move(work)); }
  [[nodiscard]] bool post_import(std::function<void()> work) { return imports_.post(std::move(work)); }
  // Nobody waits for a task; a thread that cannot be started is the error.
  [[nodiscard]] std::expected<void, std::error_code> start_task(std::function<void()> work);
  // The folder part of a command, on its lane; a lane's thread that cannot be started is the error.
  [[nodiscard]] std::expected<void, std::error_code> start_folder_work(FolderWork work,
                                                                       FolderLanes::Answer answer) {
    return folders_.start(std::move(work), std::move(answer));
  }
  // Looks at a path on its lane from a thread that may wait for it at most `bound`
  // (FolderLanes::look_within).
  template <class T>
  [[nodiscard]] std::optional<std::expected<T, std::string>> look_at_folder(LaneWork<T> work,
                                                                            std::chrono::milliseconds bound) {
    return folders_.look_within(std::move(work), bound);
  }
  [[nodiscard]] std::optional<CommandResult> look_at_folder(FolderWork work,
                                                            std::chrono::milliseconds bound) {
    return folders_.look_within(std::move(work), bound);
  }
  // Looks at several paths, each on its lane, answered together within their bound.
  [[nodiscard]] std::expected<void, std::error_code> start_folder_looks(FolderLooks looks,
                                                                        FolderLanes::Answer answer) {
    return folders_.start_looks(std::move(looks), std::move(answer));
  }

  // Runs every command queued so far, then every import queued so far (those commands may have queued
  // more), and waits for them. Neither tasks nor folder works are waited for: their answers come when
  // they end. Called by the one who ends the input of commands; what is posted afterwards is refused.
  void finish();

 private:
  // Taken down last: the command thread starts folder works.
  FolderLanes folders_;
  // Declared in the order finish() drains them: commands post imports.
  util::WorkQueue commands_;
  util::WorkQueue imports_;
};

}  // namespace zaltrin::core
