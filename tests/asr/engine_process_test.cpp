#include "asr/engine_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace zaltrin::asr {
namespace {

using platform::ChildProcess;
using platform::SpawnOptions;
using platform::Stream;
using platform::UniqueFd;

// Test children only: a shell line run by /bin/sh.
SpawnOptions shell(const std::string& script, Stream out = Stream::pipe, Stream err = Stream::null) {
  return SpawnOptions{"/bin/sh", {"-c", script}, out, err, false};
}

ChildProcess start(const SpawnOptions& options) {
  auto child = platform::spawn_process(options);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

std::string run_for_stdout(const SpawnOptions& options) {
  auto child = start(options);
  std::string text = read_pipe_to_string(child.take_stdout());
  (void)child.wait();
  return text;
}

// A pipe whose write end the test fills and closes, for the reader bodies. The writer may outlive a
// reader that stopped early, so a write to a closed pipe must fail rather than raise SIGPIPE.
UniqueFd pipe_with(const std::string& bytes) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([fd = fds[1], bytes] {
    (void)!write(fd, bytes.data(), bytes.size());
    close(fd);
  });
  writer.detach();
  return UniqueFd(fds[0]);
}

std::vector<std::string> forwarded_lines(const std::string& bytes) {
  auto [sender, receiver] = make_line_channel();
  std::thread reader(forward_pipe_lines, pipe_with(bytes), std::move(sender));
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    auto status = receiver.recv_timeout(std::chrono::milliseconds(5000), line);
    if (status != RecvStatus::line) {
      EXPECT_EQ(status, RecvStatus::disconnected);
      break;
    }
    lines.push_back(line);
  }
  reader.join();
  return lines;
}

TEST(EngineProcess, FlattensEveryLineBreakOnItsOwn) {
  const std::pair<std::string, std::string> cases[] = {
      {"one\ntwo", "one | two"},
      {"one\r\ntwo", "one |  | two"},
      {"a\rb", "a | b"},
      {"no breaks", "no breaks"},
      {"", ""},
      {"\n", " | "},
  };
  for (const auto& [text, flat] : cases) EXPECT_EQ(flatten_newlines(text), flat) << text;
}

TEST(EngineProcess, ForwardsLinesWithoutTheirEndings) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(forwarded_lines("first\nsecond\r\nlast without end"),
            (Lines{"first", "second", "last without end"}));
  EXPECT_EQ(forwarded_lines("\n\nx\n"), (Lines{"", "", "x"}));
  EXPECT_EQ(forwarded_lines(""), Lines{});
  EXPECT_EQ(forwarded_lines("trailing cr\r"), Lines{"trailing cr\r"});
  // Reading stops at the first line that is not UTF-8.
  EXPECT_EQ(forwarded_lines("ok \xD0\xB4\xD0\xB0\n\xFF bad\nnever\n"), Lines{"ok да"});
  // A line longer than the read buffer arrives whole.
  const std::string long_line(20000, 'w');
  EXPECT_EQ(forwarded_lines(long_line + "\nend"), (Lines{long_line, "end"}));
}

TEST(EngineProcess, ForwardingEndsWhenTheReceiverIsGone) {
  auto [sender, receiver] = make_line_channel();
  { auto dropped = std::move(receiver); }
  // Far more than a pipe holds: the reader must stop sending, yet still finish.
  std::string flood;
  for (int i = 0; i < 100000; ++i) flood += "line\n";
  auto reader = std::async(std::launch::async, forward_pipe_lines, pipe_with(flood), std::move(sender));
  EXPECT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(EngineProcess, ReadsAPipeToTextOnlyWhenItIsUtf8) {
  EXPECT_EQ(read_pipe_to_string(pipe_with("hello\nмир\n")), "hello\nмир\n");
  EXPECT_EQ(read_pipe_to_string(pipe_with("good start \xC3\x28 bad")), "");
  EXPECT_EQ(read_pipe_to_string(pipe_with("\xED\xA0\x80")), "");  // a surrogate
  EXPECT_EQ(read_pipe_to_string(pipe_with("\xC0\xAF")), "");      // an overlong form
  EXPECT_EQ(read_pipe_to_string(pipe_with("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
}

TEST(EngineProcess, DrainsBothStreamsAtOnce) {
  // 1 MiB on each stream, written at the same time: sixteen times what a pipe buffers.
  auto child =
      start(shell("head -c 1048576 /dev/zero | tr '\\0' o & head -c 1048576 /dev/zero | tr '\\0' e >&2; wait",
                  Stream::pipe, Stream::pipe));
  auto out = std::async(std::launch::async, read_pipe_to_string, child.take_stdout());
  auto err = std::async(std::launch::async, read_pipe_to_string, child.take_stderr());
  const std::string out_text = out.get();
  const std::string err_text = err.get();
  EXPECT_EQ(out_text, std::string(1 << 20, 'o'));
  EXPECT_EQ(err_text, std::string(1 << 20, 'e'));
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(exit_code_text(*status), "Some(0)");
}

TEST(EngineProcess, StartFailureIsTheSystemsText) {
  test::TempDir dir;
  auto missing = platform::spawn_process(SpawnOptions{dir / "whisper-cli", {}, Stream::pipe});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  auto refused = platform::spawn_process(SpawnOptions{dir / "not-executable", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");

  auto unknown = platform::spawn_process(SpawnOptions{"zaltrin-no-such-program", {}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No such file or directory (os error 2)");
}

TEST(EngineProcess, PassesArgumentsVerbatimAndLooksUpBareNames) {
  // Quotes, blanks and shell characters reach the program as they are: nothing goes through a shell.
  const std::vector<std::string> args{"a b", "$HOME", "'q'", "; echo no", "*"};
  auto options = SpawnOptions{"printf", {"%s|"}, Stream::pipe};
  options.args.insert(options.args.end(), args.begin(), args.end());
  EXPECT_EQ(run_for_stdout(options), "a b|$HOME|'q'|; echo no|*|");
}

TEST(EngineProcess, ExitCodeTextShowsCodeOrNone) {
  auto exited = start(shell("exit 3", Stream::null));
  auto status = exited.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(exit_code_text(*status), "Some(3)");

  auto killed = start(shell("sleep 30", Stream::null));
  killed.kill_group();
  status = killed.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(exit_code_text(*status), "None");
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(EngineProcess, ChildLeadsItsOwnGroupAndCanRunAtLowPriority) {
  auto child = start(shell("sleep 30", Stream::null));
  EXPECT_EQ(getpgid(child.pid()), child.pid());
  child.kill_group();
  (void)child.wait();

  const int own_nice = getpriority(PRIO_PROCESS, 0);
  auto normal = SpawnOptions{"nice", {}, Stream::pipe};
  EXPECT_EQ(std::stoi(run_for_stdout(normal)), own_nice);
  auto low = normal;
  low.low_priority = true;
  EXPECT_EQ(std::stoi(run_for_stdout(low)), test::low_priority_nice());
}

TEST(EngineProcess, StoppingARunKillsTheChildAndItsGrandchild) {
  // The grandchild inherits the pipe, so the reader ends only when both are gone.
  auto child = start(shell("sleep 300 & echo $!; wait"));
  UniqueFd out = child.take_stdout();
  std::string first;
  char c;
  while (read(out.get(), &c, 1) == 1 && c != '\n') first += c;
  const pid_t grandchild = std::stoi(first);
  auto reader = std::async(std::launch::async, read_pipe_to_string, std::move(out));

  kill_process_tree(child);
  auto status = child.try_wait();
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ((*status)->signal, SIGKILL);
  EXPECT_TRUE(test::becomes_gone(grandchild));
  EXPECT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(EngineProcess, TheWatchEndsWithTheExitOrKillsTheProgramOnAStop) {
  std::atomic<bool> stop{false};
  auto quick = start(shell("exit 3", Stream::pipe, Stream::pipe));
  auto readers = read_outputs(quick);
  ASSERT_TRUE(readers);
  auto ended = watch_engine(quick, stop, std::chrono::milliseconds(20));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->stopped);
  EXPECT_EQ(ended->status.code, 3);
  EXPECT_EQ((*readers).out->join(), "");

  // Ticks run while the program runs; a stop kills it and leaves no process behind.
  auto slow = start(shell("sleep 300", Stream::pipe, Stream::pipe));
  const pid_t pid = slow.pid();
  int ticks = 0;
  auto stopped = watch_engine(slow, stop, std::chrono::milliseconds(20), [&] {
    if (++ticks == 3) stop = true;
  });
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->stopped);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(test::becomes_gone(pid));
}

TEST(EngineProcess, ExitFailureTextsWriteTheCodeInDebugForm) {
  const platform::ExitStatus one{1, 0};
  const platform::ExitStatus killed{std::nullopt, SIGKILL};
  EXPECT_EQ(exit_failure_text("sherpa-onnx exit code", one, "failed"),
            "sherpa-onnx exit code Some(1): failed");
  EXPECT_EQ(exit_failure_text("sherpa-onnx exit code", one, ""), "sherpa-onnx exit code Some(1): ");
  EXPECT_EQ(exit_failure_text("whisper-cli exit code", killed, std::nullopt), "whisper-cli exit code None");
}

TEST(EngineProcess, AChildHoldsNoDescriptorOfAnotherRun) {
  // A run in progress holds pipes; a second child started meanwhile must hold none of them.
  auto first = start(shell("sleep 30", Stream::pipe, Stream::pipe));
  const std::string fds = run_for_stdout(shell("ls /proc/$$/fd"));
  EXPECT_EQ(fds, "0\n1\n2\n");
  first.kill_group();
  (void)first.wait();
}

TEST(EngineProcess, ParallelRunsBothSeeTheEndOfTheirOutput) {
  // Each thread starts a short child while the other starts a long one; every short child's reader must
  // reach the end of its pipe although a long-lived sibling was started at the same moment.
  constexpr int ROUNDS = 20;
  std::barrier sync(2);
  std::vector<ChildProcess> long_lived;
  std::mutex long_lived_mutex;
  auto body = [&](const std::string& word) {
    for (int i = 0; i < ROUNDS; ++i) {
      sync.arrive_and_wait();
      auto quick = start(shell("echo " + word));
      auto slow = start(shell("sleep 60", Stream::pipe, Stream::pipe));
      EXPECT_EQ(read_pipe_to_string(quick.take_stdout()), word + "\n");
      (void)quick.wait();
      std::lock_guard lock(long_lived_mutex);
      long_lived.push_back(std::move(slow));
    }
  };
  auto a = std::async(std::launch::async, body, "alpha");
  auto b = std::async(std::launch::async, body, "beta");
  EXPECT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(b.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  kill_engine_processes();
  for (auto& child : long_lived) (void)child.wait();
}

TEST(EngineProcess, KillAllStopsOnlyWhatTheApplicationStarted) {
  test::TempDir dir;
  const auto program = dir / "whisper-cli";
  std::filesystem::copy_file("/bin/sleep", program);

  // The user's own instance of a program with the same name.
  const pid_t outsider = fork();
  if (outsider == 0) {
    execl(program.c_str(), "whisper-cli", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(outsider, 0);
  auto ours = start(SpawnOptions{program, {"30"}});

  kill_engine_processes();

  auto status = ours.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  int raw = 0;
  EXPECT_EQ(waitpid(outsider, &raw, WNOHANG), 0) << "the outsider was killed";
  kill(outsider, SIGKILL);
  waitpid(outsider, &raw, 0);
}

TEST(EngineProcess, ADroppedRunningChildIsStillKilledAtExit) {
  pid_t pid;
  {
    auto child = start(shell("sleep 30", Stream::null));
    pid = child.pid();
  }
  EXPECT_FALSE(test::process_gone(pid));
  kill_engine_processes();
  int raw = 0;
  EXPECT_EQ(waitpid(pid, &raw, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(raw));
}

// A child must not outlive the application, and the kernel's parent-death signal follows the thread that
// started the child: a child whose thread has ended is killed.
TEST(EngineProcess, AChildEndsWithTheThreadThatStartedIt) {
  pid_t pid = -1;
  std::thread starter([&pid] {
    auto child = start(shell("sleep 30", Stream::null));
    pid = child.pid();
    EXPECT_FALSE(test::process_gone(pid));
  });  // the handle is dropped while the child still runs
  starter.join();
  int raw = 0;
  ASSERT_EQ(waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(raw));
  EXPECT_EQ(WTERMSIG(raw), SIGKILL);
}

}  // namespace
}  // namespace zaltrin::asr
