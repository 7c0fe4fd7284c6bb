#pragma once
// The desktop program laid out as a package installs it (bin/zaltrin beside lib/zaltrin, the resource
// folder, here holding stand-in engines), run from a test as a terminal user would: a home of its own
// (XDG folders), no display and no session bus unless the test gives them.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace zaltrin::test {

class InstalledZaltrin {
 public:
  // Lays out home/root/bin/zaltrin (a link to the built program) and home/root/lib/zaltrin.
  explicit InstalledZaltrin(const std::filesystem::path& home);

  std::filesystem::path resources() const { return root_ / "lib" / "zaltrin"; }
  // The application's data folder under the home.
  std::filesystem::path data() const { return home_ / "data" / "ru.zaltrin.desktop"; }
  // Environment entries ("NAME=value") that replace the test's for every run; DBUS_SESSION_BUS_ADDRESS
  // among them replaces the unreachable bus the runs get by default.
  void set_env(std::vector<std::string> env) { env_ = std::move(env); }

  // Runs the program in the home folder to its end.
  ProgramRun run(const std::vector<std::string>& args);
  // Starts it; its output goes to files of its own read by finished(), so that runs may overlap.
  pid_t start(const std::vector<std::string>& args);
  // Waits for a program start() began and collects what it printed.
  ProgramRun finished(pid_t pid) const;
  // What the program start() began last has written to standard error so far.
  std::string err_so_far() const;

 private:
  std::filesystem::path home_;
  std::filesystem::path root_;
  std::vector<std::string> env_;
  int runs_ = 0;
  std::map<pid_t, int> run_of_;  // the number of each started run, by its process
};

}  // namespace zaltrin::test
