#pragma once
// What every runner of an external engine program shares: the readers that drain its output pipes,
// folding its output onto one line, stopping a run with everything it started, and stopping every
// engine at exit.
//
// A run: start the program with `platform::spawn_process` (argv, never a shell; the output streams
// that nobody reads go to the null device; `low_priority` from the worker's thread-count rule), start
// one `PipeReader` per piped stream right away (`read_outputs`), watch the program and the stop flag
// with `watch_engine` (at least every 250 ms), then join the readers and report a failed exit with
// `exit_failure_text`; a stop kills the program with `kill_process_tree`.
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "asr/asr_types.h"
#include "asr/line_channel.h"
#include "platform/process.h"

namespace zaltrin::asr {

// Thread body: reads the pipe to its end. The text is kept only when the bytes read are valid UTF-8 as a
// whole (otherwise it is empty); a read error ends the reading like the end of the stream. Closes the pipe.
std::string read_pipe_to_string(platform::UniqueFd pipe);

// Reads the pipe line by line and hands on each line without its "\n" or "\r\n" (also a last line
// without a line feed). Stops at the end of the stream, a read error, the first line that is not valid
// UTF-8, or when on_line answers false; then closes the pipe.
void read_pipe_lines(platform::UniqueFd pipe, const std::function<bool(std::string&&)>& on_line);

// Thread body: sends each line of the pipe without its "\n" or "\r\n". Stops at the end of the stream, a
// read error, the first line that is not valid UTF-8, or when the receiver is gone; then closes the pipe
// and drops the sender, so the receiver sees the channel disconnected after the last line.
void forward_pipe_lines(platform::UniqueFd pipe, LineSender sender);

// Thread body: read_pipe_to_string's text; meanwhile each line that is valid UTF-8 is sent as
// forward_pipe_lines sends it, as soon as it is whole (a receiver that is gone only ends the sending).
std::string read_pipe_to_string_sending_lines(platform::UniqueFd pipe, LineSender sender);

// A reader thread whose text the run either takes (join) or leaves behind: a left thread ends on its
// own once its pipe closes, and its text is dropped. Every engine runner reads its pipes through it.
class PipeReader {
 public:
  // Starts `body` on a thread named `name` (at most 15 bytes); may throw std::system_error.
  template <class F>
  PipeReader(const char* name, F&& body) {
    std::packaged_task<std::string()> task(std::forward<F>(body));
    result_ = task.get_future();
    thread_ = std::thread([name, task = std::move(task)]() mutable {
      name_this_thread(name);
      task();
    });
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { leave(); }

  // The reader's text; empty when the reader failed.
  std::string join();
  void leave();

 private:
  static void name_this_thread(const char* name);
  std::thread thread_;
  std::future<std::string> result_;
};

// Starts a reader thread; when it cannot start, the child's group is killed (`kill_process_tree`) and
// the error's text returned.
template <class F>
[[nodiscard]] std::expected<std::unique_ptr<PipeReader>, std::string> start_pipe_reader(
    platform::ChildProcess& child, const char* name, F&& body);

// A reader thread body: reads one pipe to its end and returns what the runner keeps of it.
using PipeBody = std::function<std::string(platform::UniqueFd)>;

// Both piped output streams of a child, each read to its end on a reader thread.
struct OutputReaders {
  std::unique_ptr<PipeReader> out;
  std::unique_ptr<PipeReader> err;
};
// Starts them with the given bodies (both `read_pipe_to_string` by default); when a thread cannot start,
// the child's group is killed and the error's text returned.
[[nodiscard]] std::expected<OutputReaders, std::string> read_outputs(
    platform::ChildProcess& child, const PipeBody& out = read_pipe_to_string,
    const PipeBody& err = read_pipe_to_string);

// How watching an engine program ended: it exited with `status`, or the stop signal killed it.
struct EngineWatch {
  bool stopped = false;
  platform::ExitStatus status;  // when not stopped
};

// The wait loop every runner of an engine program shares. The stop signal and the program's state are
// checked at once and then after every `tick`; `on_tick` runs after each check that finds the program
// still running (a runner's progress report). A stop kills the program with everything it started
// (`kill_process_tree`); the reader threads are left to end when their pipes close, or joined by the
// runner. A failed status check ends the watch with the operating system's error text.
[[nodiscard]] std::expected<EngineWatch, std::string> watch_engine(platform::ChildProcess& child,
                                                                   const StopSignal& stop,
                                                                   std::chrono::milliseconds tick,
                                                                   const std::function<void()>& on_tick = {});

// The lines of a text: split at "\n", a "\r" before the "\n" removed; a last line without a line end
// counts, an empty end after the last line end does not.
std::vector<std::string_view> text_lines(std::string_view text);

// Every carriage return and every line feed, each on its own, becomes " | ".
std::string flatten_newlines(std::string_view text);

// A process's exit code as the error texts show it: "Some(1)", or "None" when a signal ended it.
std::string exit_code_text(const platform::ExitStatus& status);

// The text of a failed engine exit: "<what> Some(1): <detail>", or "<what> Some(1)" without a detail
// (e.g. "sherpa-onnx exit code", "transcribe-cli exit", "engine_failed: exit").
std::string exit_failure_text(std::string_view what, const platform::ExitStatus& status,
                              std::optional<std::string_view> detail);

// Stops the program and its whole process group, waits up to 3 s (polling every 50 ms) for it to end,
// and reaps it when it has. Never waits without a bound; reports nothing.
void kill_process_tree(platform::ChildProcess& child);

// At exit: kills every process group that this application started (and only those).
void kill_engine_processes();

template <class F>
[[nodiscard]] std::expected<std::unique_ptr<PipeReader>, std::string> start_pipe_reader(
    platform::ChildProcess& child, const char* name, F&& body) {
  try {
    return std::make_unique<PipeReader>(name, std::forward<F>(body));
  } catch (const std::system_error& error) {
    kill_process_tree(child);
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace zaltrin::asr
