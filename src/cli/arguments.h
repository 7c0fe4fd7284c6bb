#pragma once
// The terminal commands' command line: `zaltrin transcribe|list|search|export|models ...`, `--help` and
// `--version`. Read before anything else starts (no display, no database), so that a mistake costs
// nothing. `zaltrin [FILE...]` without a command word stays the window's launch.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zaltrin::cli {

enum class Verb { Transcribe, List, Search, Export, Models };

// One terminal command as typed; paths as given (relative to the launch's working folder).
struct Invocation {
  Verb verb = Verb::List;
  std::vector<std::string> operands;    // transcribe: files and folders; search: the query's words;
                                        // export: the job id or the recording's path
  std::vector<std::string> formats;     // transcribe and export: "srt", "txt"...; none: the default
  std::optional<std::string> output;    // --output DIR
  std::optional<std::string> status;    // list --status
  std::optional<uint32_t> speakers;     // transcribe --speakers: the speakers of its jobs, 0 for off
  std::optional<bool> copy;             // transcribe --copy / --no-copy: copy into the storage folder
  std::optional<std::string> language;  // transcribe --language: ru, en or auto
  std::optional<std::string> model;     // transcribe --model: a recognition model's id
  bool meaning = false;                 // search --meaning
  bool json = false;                    // --json: one JSON document on standard output
};

// A text to print on standard output and exit 0 (--help, --version).
struct Printout {
  std::string text;
};

// Bad usage: a message for standard error and exit code 2.
struct UsageError {
  std::string text;
};

using Parsed = std::variant<Invocation, Printout, UsageError>;

// The exit codes: every file done; some failed or were skipped; bad usage or bad input; stopped by
// Ctrl+C (128 + SIGINT).
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_STOPPED = 130;

// Whether a launch's arguments (the program first) ask for a terminal command, --help or --version
// rather than the window: the first argument is one of the command words, "help", "--help", "-h" or
// "--version".
bool is_terminal_launch(const std::vector<std::string>& args);

// Reads the arguments of a terminal launch (the program first).
Parsed parse_arguments(const std::vector<std::string>& args);

// The six export formats, in the order the help names them.
const std::vector<std::string>& export_formats();

}  // namespace zaltrin::cli
