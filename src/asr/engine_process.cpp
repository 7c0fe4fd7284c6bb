/*
 * Reads what an engine program prints, waits for its end and kills it on request. read_outputs
 * gives each of the two pipes its own thread, so that the program does not block on a full pipe
 * while watch_engine polls it from the calling thread. The pipe readers differ in what they keep:
 * the whole text, the whole text with each line also sent on, or one line at a time. The remaining
 * functions shape output and exit status for messages.
 */
#include "asr/engine_process.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "util/os_error.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::asr {
namespace {

constexpr size_t READ_BUFFER_BYTES = 8192;
constexpr auto KILL_WAIT = std::chrono::seconds(3);
constexpr auto KILL_POLL = std::chrono::milliseconds(50);

// One read(2), retried on interruption: the byte count, 0 at the end, -1 on an error.
ssize_t read_some(int fd, char* buffer, size_t size) {
  ssize_t got;
  do got = read(fd, buffer, size);
  while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

std::string read_pipe_to_string(platform::UniqueFd pipe) {
  std::string text = platform::read_to_end(std::move(pipe));
  // One invalid byte drops the whole text, so an empty result does not prove that the program
  // printed nothing.
  if (!util::is_valid_utf8(text)) text.clear();
  return text;
}

std::string read_pipe_to_string_sending_lines(platform::UniqueFd pipe, LineSender sender) {
  std::string text;
  // An offset, not a view: append may move the text's storage. After "ab\ncd" the line "ab" is
  // sent, line_start is 3, and "cd" waits for the next read.
  size_t line_start = 0;
  // Turns false once the receiver refuses a line. Reading goes on regardless, for the caller still
  // gets the full text and the program must not stall on a full pipe.
  bool sending = true;
  auto send = [&](size_t end) {
    std::string_view line(text.data() + line_start, end - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // An invalid line is skipped without ending the sending; the check after the loop still
    // empties the returned text.
    if (sending && util::is_valid_utf8(line)) sending = sender.send(std::string(line));
  };
  char buffer[READ_BUFFER_BYTES];
  for (;;) {
    const ssize_t got = read_some(pipe.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = text.find('\n', line_start)) != std::string::npos; line_start = end + 1)
      send(end);
  }
  if (line_start < text.size()) send(text.size());
  pipe.reset();
  if (!util::is_valid_utf8(text)) text.clear();
  return text;
}

std::string PipeReader::join() {
  if (thread_.joinable()) thread_.join();
  // get() rethrows what the reader's body threw; the caller sees that as an empty text.
  try {
    return result_.get();
  } catch (...) {
    return {};
  }
}

void PipeReader::leave() {
  if (thread_.joinable()) thread_.detach();
}

void PipeReader::name_this_thread(const char* name) {
  // Linux takes at most 15 characters here; a longer name is refused and the thread keeps its old
  // one.
  pthread_setname_np(pthread_self(), name);
}

std::expected<OutputReaders, std::string> read_outputs(platform::ChildProcess& child, const PipeBody& out,
                                                       const PipeBody& err) {
  // The pipe is taken while the lambda is built, on the calling thread, and the body is copied in,
  // so the thread does not depend on the caller's references. mutable lets the pipe be moved out.
  ZTRY(out_reader, start_pipe_reader(child, "engine-stdout", [out, pipe = child.take_stdout()]() mutable {
         return out(std::move(pipe));
       }));
  ZTRY(err_reader, start_pipe_reader(child, "engine-stderr", [err, pipe = child.take_stderr()]() mutable {
         return err(std::move(pipe));
       }));
  return OutputReaders{std::move(out_reader), std::move(err_reader)};
}

std::expected<EngineWatch, std::string> watch_engine(platform::ChildProcess& child, const StopSignal& stop,
                                                     std::chrono::milliseconds tick,
                                                     const std::function<void()>& on_tick) {
  for (;;) {
    // Checked before the child's status, so a stop wins even over a program that has just ended. A
    // request made during the sleep is seen up to one tick later.
    if (stop.requested()) {
      kill_process_tree(child);
      return EngineWatch{.stopped = true, .status = {}};
    }
    auto checked = child.try_wait();
    if (!checked) return std::unexpected(util::os_error_text(checked.error()));
    if (*checked) return EngineWatch{.stopped = false, .status = **checked};
    if (on_tick) on_tick();
    std::this_thread::sleep_for(tick);
  }
}

// The views point into the given text, which must outlive them. "a\r\n\nb\r" gives "a", "" and
// "b\r": a last line without a line feed keeps its "\r", and a final line feed adds no empty line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

void read_pipe_lines(platform::UniqueFd pipe, const std::function<bool(std::string&&)>& on_line) {
  std::string line;
  char buffer[READ_BUFFER_BYTES];
  // Hands on one line without its "\n" and a "\r" before it; false ends the reading.
  auto take_line = [&] {
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    // Unlike in read_pipe_lines's sending counterpart above, an invalid line ends the reading
    // here.
    if (!util::is_valid_utf8(line)) return false;
    const bool going = on_line(std::move(line));
    // A moved-from string has no specified content, so it is cleared before the next line grows in
    // it.
    line.clear();
    return going;
  };
  bool going = true;
  while (going) {
    const ssize_t got = read_some(pipe.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    std::string_view chunk(buffer, static_cast<size_t>(got));
    while (going && !chunk.empty()) {
      const size_t end = chunk.find('\n');
      // Takes the line feed along, which tells take_line that the line is complete. A line cut by
      // the buffer's end stays in line until a later read finishes it.
      const size_t take = end == std::string_view::npos ? chunk.size() : end + 1;
      line.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (end != std::string_view::npos) going = take_line();
    }
  }
  // The last line when the stream ends without a line feed (not after a bad line or a refusal).
  if (going && !line.empty()) take_line();
  pipe.reset();
}

void forward_pipe_lines(platform::UniqueFd pipe, LineSender sender) {
  read_pipe_lines(std::move(pipe), [&sender](std::string&& line) { return sender.send(std::move(line)); });
}

std::string flatten_newlines(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (char c : text) {
    // Each character is replaced by itself, so "a\r\nb" becomes "a |  | b".
    if (c == '\r' || c == '\n')
      flat += " | ";
    else
      flat += c;
  }
  return flat;
}

std::string exit_code_text(const platform::ExitStatus& status) {
  if (!status.code) return "None";
  return "Some(" + std::to_string(*status.code) + ")";
}

std::string exit_failure_text(std::string_view what, const platform::ExitStatus& status,
                              std::optional<std::string_view> detail) {
  // "exit code" with code 1 and the detail "no model" reads "exit code Some(1): no model"; a
  // status without a code shows None.
  std::string text = std::string(what) + " " + exit_code_text(status);
  if (detail) {
    text += ": ";
    text += *detail;
  }
  return text;
}

// Blocks the caller for about three seconds at worst, polling every 50 ms. A failed status check
// or the deadline leads to a second kill.
void kill_process_tree(platform::ChildProcess& child) {
  child.kill_group();
  const auto deadline = std::chrono::steady_clock::now() + KILL_WAIT;
  for (;;) {
    auto checked = child.try_wait();
    if (!checked) break;
    if (*checked) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(KILL_POLL);
  }
  child.kill_group();
  (void)child.try_wait();  // reaps it when already gone; a killed group's status tells nothing
}

void kill_engine_processes() {
  platform::kill_all_children();
}

}  // namespace zaltrin::asr
