#pragma once
// Named pipes put where a file is expected. Opening one to read waits until someone opens it to write:
// code that does so hangs for ever. A test runs such code through `unless_waiting_on`, which catches the
// wait with a generous deadline instead of hanging with it.
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include "support/eventually.h"

namespace zaltrin::test {

// A wait on the pipe never ends by itself, so the bound only tells one from code that is slow on a loaded
// machine.
inline constexpr std::chrono::seconds PIPE_WAIT_DEADLINE = PATIENCE;

// Makes a named pipe at path (its folders too).
void make_named_pipe(const std::filesystem::path& path);

// Lets a reader waiting in open() on the pipe go on: opens it to write and closes it again at once, so
// that the reader finds the pipe's end.
void let_pipe_reader_go(const std::filesystem::path& pipe);

// Runs call on a thread of its own and answers its result; none when it is still running after
// PIPE_WAIT_DEADLINE, waiting on the pipe, which is then let go so that the test can end.
template <class Call>
std::optional<std::invoke_result_t<Call>> unless_waiting_on(const std::filesystem::path& pipe, Call call) {
  auto pending = std::async(std::launch::async, std::move(call));
  if (pending.wait_for(PIPE_WAIT_DEADLINE) == std::future_status::ready) return pending.get();
  do let_pipe_reader_go(pipe);
  while (pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
  return std::nullopt;
}

}  // namespace zaltrin::test
