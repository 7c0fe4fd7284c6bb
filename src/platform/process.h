#pragma once
// Child processes. A program is started with an argument list, never through a shell; each child leads a
// process group of its own, so stopping it reaches everything it started. Every pipe is created
// close-on-exec, and a child keeps no descriptor of ours but its three standard streams, so a pipe of one
// run never leaks into another child (whose reader would then wait for an end of file that never comes).
//
// The application remembers the groups it started until their leaders are reaped, and
// `kill_all_children` stops exactly those: programs of the same name that the user runs are left alone.
// A child also gets SIGKILL when the thread that started it ends, so nothing outlives the application, even
// a kill -9 of it: start a child on the thread that waits for it.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace zaltrin::platform {

// Where a child's output stream goes. Standard input is always the null device: the application has no
// console input to hand on.
enum class Stream { null, pipe };

// The nice value added for a run with the low-priority flag.
inline constexpr int LOW_PRIORITY_NICE = 10;

struct SpawnOptions {
  std::filesystem::path program;  // a path, or a bare name looked up in PATH
  std::vector<std::string> args;  // the arguments after the program name
  Stream stdout_to = Stream::null;
  Stream stderr_to = Stream::null;
  bool low_priority = false;
};

struct ExitStatus {
  std::optional<int> code;  // none when a signal ended the process
  int signal = 0;           // the ending signal, 0 for a normal exit
};

class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child that still runs is not waited for; it stays known to `kill_all_children` and is reaped later.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The read ends of the piped output streams (invalid when not piped or already taken).
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Without blocking: the exit status once the child has ended, none while it runs, or the errno of a
  // failed check.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, int> try_wait();
  // Waits for the child to end; the errno of a failed wait otherwise.
  [[nodiscard]] std::expected<ExitStatus, int> wait();
  // Waits for the child to end until the deadline: its exit status, none when the deadline passed first,
  // or the errno of a failed wait.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, int> wait_until(
      std::chrono::steady_clock::time_point deadline);
  // SIGKILL to the child and to every process of its group. Nothing happens once the child is reaped.
  void kill_group();

 private:
  friend std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options);
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  void release();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;  // set once reaped
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts the program. A failure (a missing program, no permission, no resources) is the operating
// system's error text, e.g. "No such file or directory (os error 2)".
[[nodiscard]] std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options);

// SIGKILL to every process group started by `spawn_process` whose leader has not been reaped yet.
void kill_all_children();

// A process whose parent is the given one, as <proc root> shows it: its pid and the file name of its
// program (the executable's name, or the process name when the executable cannot be read).
struct RunningChild {
  pid_t pid = 0;
  std::string program;
};

// The processes that `parent` started and that still run (ended ones waiting to be reaped are left out),
// whoever started them: also those a library spawned. The proc root is injectable for tests.
[[nodiscard]] std::vector<RunningChild> running_children(pid_t parent,
                                                         const std::filesystem::path& proc_root = "/proc");

// Reads the descriptor to its end (a read error ends the reading like the end of the stream) and
// closes it. The bytes as they came.
std::string read_to_end(UniqueFd fd);

// A query program (nvidia-smi) answers within a time limit and a few lines. A broken driver makes it
// hang, a broken tool may print without end: past either bound the run counts as no answer.
inline constexpr std::chrono::milliseconds QUERY_TIME_LIMIT{3000};
inline constexpr size_t QUERY_OUTPUT_LIMIT_BYTES = 64 * 1024;

// The time limit in force: QUERY_TIME_LIMIT unless a test has set another.
[[nodiscard]] std::chrono::milliseconds query_time_limit();
void set_query_time_limit(std::chrono::milliseconds limit);

// Runs a small query program (standard error to the null device) and gives its standard output when it
// exits with code 0 within the query time limit, having printed at most QUERY_OUTPUT_LIMIT_BYTES; none
// when it cannot start, fails, is ended by a signal or passes a bound. A program past a bound gets
// SIGKILL with its whole process group and is not waited for (a process stuck in the kernel cannot end
// at once; it is reaped later).
[[nodiscard]] std::optional<std::string> program_output(const std::filesystem::path& program,
                                                        std::vector<std::string> args);

}  // namespace zaltrin::platform
