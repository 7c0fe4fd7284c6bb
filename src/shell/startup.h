#pragma once
// The process entry of the desktop program.
#include "core/app_handle.h"
#include "shell/shell.h"

namespace zaltrin::shell {

// Configures the shell (updater slot, single instance, logging, dialogs, the command dispatcher, the
// setup hook, the window-event listener), creates the application context on a thread of its own,
// builds the shell and runs its event loop. Returns the process exit code; fatal start-up failures end
// the process with exit code 101 and one line on standard error. Only the end-to-end tests' build
// passes test commands and a start hook.
int run_app(int argc, char** argv, TestCommandHandler test_commands = {}, TestStartHook test_start = {});

// The window-event listener: closing the main window hides it when closing to the tray is on and the
// tray icon is shown; otherwise the application ends (exit code 0) after stopping the queue.
void handle_close_requested(core::AppHandle& app, WindowEvent& event);

// Ends the process at once with `code`, after flushing the log and the standard streams. Background
// threads are never joined, so static destructors must not run under them.
[[noreturn]] void end_process(int code);

}  // namespace zaltrin::shell
