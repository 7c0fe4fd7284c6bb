/*
 * Lays out the built program in a home of its own and runs it there through posix_spawn, with an
 * environment cut off from the real desktop and its data. start() numbers each run, sends its
 * output to two files named by that number and notes the number under the process id. finished()
 * waits for the process and reads the same files back; run() does both in turn.
 */
#include "installed_zaltrin.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/headless_session.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zaltrin::test {
namespace fs = std::filesystem;

InstalledZaltrin::InstalledZaltrin(const fs::path& home) : home_(home), root_(home / "root") {
  fs::create_directories(root_ / "bin");
  fs::create_directories(resources());
  std::error_code ec;
  // A hard link spares a copy for each test, but cannot cross file systems; the copy serves then.
  fs::create_hard_link(built_program("zaltrin"), root_ / "bin" / "zaltrin", ec);
  if (ec) fs::copy_file(built_program("zaltrin"), root_ / "bin" / "zaltrin");
}

pid_t InstalledZaltrin::start(const std::vector<std::string>& args) {
  ++runs_;
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.starts_with("XDG_") || text.starts_with("HOME=") || text.starts_with("DISPLAY=") ||
        text.starts_with("WAYLAND_DISPLAY=") || text.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      continue;
    env.push_back(text);
  }
  env.push_back("HOME=" + home_.string());
  env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home_ / "runtime").string());
  // Nothing listens at this path. Leaving the variable out instead would let a D-Bus library look
  // for a bus by itself.
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_ / "no-bus").string());
  // The test's own entries replace those of the same name (getenv would find the first).
  for (const auto& entry : env_) {
    // The name keeps its equals sign, so that replacing HOME= leaves a variable such as HOMEPAGE=
    // alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& text) { return text.starts_with(name); });
    env.push_back(entry);
  }
  std::vector<char*> envp;
  // The pointers lead into the strings of env, which must not change from here until the spawn.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program = (root_ / "bin" / "zaltrin").string();
  std::vector<std::string> arg_texts = args;
  std::vector<char*> argv{program.data()};
  for (auto& arg : arg_texts) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const std::string out = (home_ / fmt::format("run-{}.out", runs_)).string();
  const std::string err = (home_ / fmt::format("run-{}.err", runs_)).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The program starts in the home, so relative paths among its arguments are found there.
  posix_spawn_file_actions_addchdir_np(&actions, home_.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid > 0) run_of_[pid] = runs_;
  return pid;
}

ProgramRun InstalledZaltrin::finished(pid_t pid) const {
  ProgramRun run;
  int status = 0;
  // A program ended by a signal has no exit code of its own, so exit_code keeps its initial value;
  // the output is read all the same.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  const auto run_number = run_of_.find(pid);
  if (run_number == run_of_.end()) return run;
  run.out = read_file(home_ / fmt::format("run-{}.out", run_number->second));
  run.err = read_file(home_ / fmt::format("run-{}.err", run_number->second));
  return run;
}

std::string InstalledZaltrin::err_so_far() const {
  return read_file(home_ / fmt::format("run-{}.err", runs_));
}

ProgramRun InstalledZaltrin::run(const std::vector<std::string>& args) {
  return finished(start(args));
}

}  // namespace zaltrin::test
