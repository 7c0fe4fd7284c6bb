#pragma once
// A stand-in nvidia-smi first on PATH for the life of the object: it prints the given text (whatever
// its arguments) and exits with the given code.
#include <string>

#include "support/temp_dir.h"

namespace zaltrin::test {

class FakeNvidiaSmi {
 public:
  explicit FakeNvidiaSmi(const std::string& output, int exit_code = 0);

 private:
  TempDir dir_;
  ScopedEnv path_env_;
};

}  // namespace zaltrin::test
