#pragma once
// The process entry of the desktop program.
#include "core/app_handle.h"
#include "shell/shell.h"

namespace zaltrin::shell {

// Configures the shell (updater slot, single instance, logging, dialogs, the command dispatcher, the
// setup hook, the window-event listener), creates the application context on a thread of its own,
// builds the shell and runs its event loop. Returns the process exit code; fatal start-up failures end
// the process with exit code 101 and one line on standard error.
int run_app(int argc, char** argv);

// The window-event listener: closing the main window ends the application (exit code 0) after asking
// the queue to stop.
void handle_close_requested(core::AppHandle& app, WindowEvent& event);

// Ends the process at once with `code`, after flushing the log and the standard streams. Background
// threads are never joined, so static destructors must not run under them.
[[noreturn]] void end_process(int code);

}  // namespace zaltrin::shell
