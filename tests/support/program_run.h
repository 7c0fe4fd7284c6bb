#pragma once
// Running a real program from a test and keeping what it printed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace zaltrin::test {

struct ProgramRun {
  std::optional<int> exit_code;  // none when a signal ended it (or it could not start)
  std::string out;
  std::string err;
};

// Runs `program` with `args` (no shell) to its end and collects both output streams.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// llama-cli's arguments (after the program) from the language-model runner: JSON mode, or paragraph mode
// with the system prompt and chat-template switches; CPU only, two threads.
std::vector<std::string> llama_summary_arguments(const std::filesystem::path& model,
                                                 const std::string& prompt, bool paragraph);

}  // namespace zaltrin::test
