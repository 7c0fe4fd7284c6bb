#pragma once
// The bodies of the terminal commands. Each runs on a thread of its own (never a dispatcher thread),
// talks to the back end through the dispatcher, writes through its Terminal and answers the exit code.
#include <atomic>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/terminal.h"
#include "core/app_handle.h"

namespace zaltrin::cli {

// Runs one terminal command. stop is raised by Ctrl+C; only transcribe waits long enough to heed it.
int run_invocation(core::AppHandle& app, const Invocation& invocation, Terminal& terminal,
                   const std::atomic<bool>& stop);

int run_transcribe(core::AppHandle& app, const Invocation& invocation, Terminal& terminal,
                   const std::atomic<bool>& stop);
int run_list(core::AppHandle& app, const Invocation& invocation, Terminal& terminal);
int run_search(core::AppHandle& app, const Invocation& invocation, Terminal& terminal);
int run_models(core::AppHandle& app, const Invocation& invocation, Terminal& terminal);
int run_export(core::AppHandle& app, const Invocation& invocation, Terminal& terminal);

// Shared by the bodies.

// The folder the exports go to: --output (from the launch's folder), else the settings' output folder,
// else the launch's folder; absolute.
std::string output_folder(const Invocation& invocation, const std::string& settings_output,
                          const Terminal& terminal);
// Why nothing could be written into folder (made when missing): none when it can.
std::optional<std::string> output_folder_problem(const std::string& folder);
// A path of the launch as an absolute, lexically normal path.
std::string absolute_path(const std::string& path, const Terminal& terminal);
// Writes a message and answers code (for `return fail(terminal, EXIT_USAGE, "...")`).
int fail(Terminal& terminal, int code, const std::string& message);
// The name a job shows (its recording's file name).
std::string job_shown_name(const util::Json& job);

}  // namespace zaltrin::cli
