#pragma once
// What every runner of an external engine program shares: the readers that drain its output pipes,
// folding its output onto one line, stopping a run with everything it started, and stopping every
// engine at exit.
//
// A run: start the program with `platform::spawn_process` (argv, never a shell; the output streams
// that nobody reads go to the null device; `low_priority` from the worker's thread-count rule), start
// one reader thread per piped stream right away, watch the program and the stop flag at least every
// 250 ms, then join the readers and take the exit status, or on a stop call `kill_process_tree` first.
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// A reader thread whose text the run either takes (join) or leaves behind: a left thread ends on its
// own once its pipe closes, and its text is dropped. Starting it may throw std::system_error.
class PipeReader {
 public:
  template <class F>
  explicit PipeReader(F&& body) {
    std::packaged_task<std::string()> task(std::forward<F>(body));
    result_ = task.get_future();
    thread_ = std::thread(std::move(task));
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { leave(); }

  // The reader's text; empty when the reader failed.
  std::string join();
  void leave();

 private:
  std::thread thread_;
  std::future<std::string> result_;
};

// Both piped output streams of a child read to their ends (`read_pipe_to_string`) on reader threads.
struct OutputReaders {
  std::unique_ptr<PipeReader> out;
  std::unique_ptr<PipeReader> err;
};
// Starts them; when a thread cannot start, the child's group is killed and the error's text returned.
[[nodiscard]] std::expected<OutputReaders, std::string> read_outputs(platform::ChildProcess& child);

// The lines of a text: split at "\n", a "\r" before the "\n" removed; a last line without a line end
// counts, an empty end after the last line end does not.
std::vector<std::string_view> text_lines(std::string_view text);

// Every carriage return and every line feed, each on its own, becomes " | ".
std::string flatten_newlines(std::string_view text);

// A process's exit code as the error texts show it: "Some(1)", or "None" when a signal ended it.
std::string exit_code_text(const platform::ExitStatus& status);

// Stops the program and its whole process group, waits up to 3 s (polling every 50 ms) for it to end,
// and reaps it when it has. Never waits without a bound; reports nothing.
void kill_process_tree(platform::ChildProcess& child);

// At exit: kills every process group that this application started (and only those).
void kill_engine_processes();

}  // namespace zaltrin::asr
