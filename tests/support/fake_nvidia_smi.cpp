#include "support/fake_nvidia_smi.h"

#include <cstdlib>
#include <filesystem>

namespace zaltrin::test {

FakeNvidiaSmi::FakeNvidiaSmi(const std::string& output, int exit_code)
    : path_env_("PATH", dir_.path().string() + ":" + std::getenv("PATH")) {
  write_file(dir_ / "output.txt", output);
  write_file(dir_ / "nvidia-smi", "#!/bin/sh\ncat '" + (dir_ / "output.txt").string() + "'\nexit " +
                                      std::to_string(exit_code) + "\n");
  std::filesystem::permissions(dir_ / "nvidia-smi", std::filesystem::perms::owner_all);
}

}  // namespace zaltrin::test
