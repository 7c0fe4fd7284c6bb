#include "asr/engine_process.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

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

void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace

std::string read_pipe_to_string(platform::UniqueFd pipe) {
  name_this_thread("pipe-reader");
  std::string text;
  char buffer[READ_BUFFER_BYTES];
  for (;;) {
    const ssize_t got = read_some(pipe.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  pipe.reset();
  if (!util::is_valid_utf8(text)) text.clear();
  return text;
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
    if (!util::is_valid_utf8(line)) return false;
    const bool going = on_line(std::move(line));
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
  name_this_thread("pipe-lines");
  read_pipe_lines(std::move(pipe), [&sender](std::string&& line) { return sender.send(std::move(line)); });
}

std::string flatten_newlines(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (char c : text) {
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
