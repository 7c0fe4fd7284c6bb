#include "cli/arguments.h"
#include "cli/terminal_main.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  // A terminal command, --help or --version: read before anything of the window starts.
  if (zaltrin::cli::is_terminal_launch({argv, argv + argc}))
    return zaltrin::cli::run_terminal_launch(argc, argv);
  return zaltrin::shell::run_app(argc, argv);
}
