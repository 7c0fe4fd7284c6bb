#pragma once
// A stand-in nvidia-smi (the stand-in engine of tests/fakes) first on PATH for the life of the object.
// The answers nvidia-smi gave are forgotten when it comes and when it goes, so each stand-in is asked
// afresh.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/fake_engine.h"
#include "support/temp_dir.h"

namespace zaltrin::test {

// How a broken tool misbehaves.
enum class SmiFault {
  hangs,   // answers nothing for minutes; a grandchild in its process group holds its output open
  floods,  // prints megabytes of lines, then hangs as above
};

class FakeNvidiaSmi {
 public:
  // Prints the text, whatever its arguments, and exits with the code.
  explicit FakeNvidiaSmi(const std::string& output, int exit_code = 0);
  // A broken tool. The query time limit is `time_limit` for the life of the object, so that a test
  // waits no longer than that for each run.
  FakeNvidiaSmi(SmiFault fault, std::chrono::milliseconds time_limit);
  ~FakeNvidiaSmi();
  FakeNvidiaSmi(const FakeNvidiaSmi&) = delete;
  FakeNvidiaSmi& operator=(const FakeNvidiaSmi&) = delete;

  const std::filesystem::path& program() const { return engine_.program(); }
  // The process ids of the runs so far, oldest first; each led a process group of its own.
  std::vector<int> pids() const { return engine_.pids(); }
  // How many runs so far asked this question (the first argument, "--query-gpu=…").
  size_t asked(std::string_view query) const;

 private:
  TempDir dir_;
  ScopedEnv path_env_;
  FakeEngine engine_;
  std::chrono::milliseconds previous_limit_;
};

}  // namespace zaltrin::test
