// The real llama-cli of the resource folder (built by scripts/engines) takes every argument of the summary
// command line, in both modes: with a damaged model it fails on loading the model (its serving loop never
// becomes ready), never on an argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/whisper_model.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;

TEST(LlamaCli, TakesTheSummaryCommandLineAndFailsOnADamagedModel) {
  const fs::path program = build_resource_dir() / "llama" / "llama-cli";
  if (!fs::exists(program)) GTEST_SKIP() << program << " missing: run scripts/engines";
  TempDir dir;
  write_file(dir / "damaged.gguf", "not a gguf file");
  for (bool paragraph : {false, true}) {
    std::vector<std::string> args = {OPENMP_PASSIVE_WAIT, program.string()};
    for (auto& arg : llama_summary_arguments(dir / "damaged.gguf", "Summarise: the release moves to Friday.",
                                             paragraph)) {
      args.push_back(arg);
    }
    auto run = run_program("/usr/bin/env", args);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.err.find("invalid argument"), std::string::npos) << run.err;
    const std::string printed = run.out + run.err;  // with --log-disable only the closing error is printed
    EXPECT_TRUE(printed.find("failed to load model") != std::string::npos ||
                printed.find("exited before becoming ready") != std::string::npos)
        << printed;
  }
}

}  // namespace
}  // namespace zaltrin::test
