// The real llama-cli of the resource folder (built by scripts/engines) takes every argument of the summary
// command line, in both modes: with a damaged model it fails on the model, never on an argument.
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

std::vector<std::string> summary_command_line(const fs::path& model, bool paragraph) {
  std::vector<std::string> args = {"-m",
                                   model.string(),
                                   "-p",
                                   "Summarise: the release moves to Friday.",
                                   "-n",
                                   "500",
                                   "--temp",
                                   "0.2",
                                   "--no-display-prompt",
                                   "-st",
                                   "-t",
                                   "2",
                                   "--prio",
                                   "-1"};
  if (paragraph) args.insert(args.end(), {"-sys", "Ты — помощник.", "--jinja", "-rea", "off"});
  args.insert(args.end(), {"-ngl", "0", "--fit-target", "512", "--fit-ctx", "8192"});
  return args;
}

TEST(LlamaCli, TakesTheSummaryCommandLineAndFailsOnADamagedModel) {
  const fs::path program = build_resource_dir() / "llama" / "llama-cli";
  if (!fs::exists(program)) GTEST_SKIP() << program << " missing: run scripts/engines";
  TempDir dir;
  write_file(dir / "damaged.gguf", "not a gguf file");
  for (bool paragraph : {false, true}) {
    std::vector<std::string> args = {OPENMP_PASSIVE_WAIT, program.string()};
    for (auto& arg : summary_command_line(dir / "damaged.gguf", paragraph)) args.push_back(arg);
    auto run = run_program("/usr/bin/env", args);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.err.find("invalid argument"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("failed to load model"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace zaltrin::test
