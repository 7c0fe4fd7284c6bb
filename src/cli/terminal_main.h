#pragma once
// The process entry of a terminal launch (`zaltrin transcribe …`, `zaltrin --help`), reached before
// anything of the window starts, so no display is needed.
#include <string>
#include <vector>

namespace zaltrin::cli {

// Prints the help or the version, refuses bad usage, or runs the command: handed to the running
// instance when there is one (the window, or another terminal command), else in this process without
// a window as the one instance for its duration. Returns the exit code or ends the process with it.
int run_terminal_launch(int argc, char** argv);

}  // namespace zaltrin::cli
