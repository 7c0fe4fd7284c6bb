#pragma once
// One instance owns the database: the window, or a terminal command started when no window ran. A later
// launch hands its command line to that instance over D-Bus (GApplication). A terminal command handed
// over runs in the instance, on a thread of its own, writing to the launch's own streams; the launch
// ends with the command's exit code. The launch's Ctrl+C reaches the instance as the action
// "terminal-stop" with the launch's token (ZALTRIN_TERMINAL_TOKEN in the environment it sends).
#include <gio/gio.h>

#include <string>
#include <vector>

#include "core/app_handle.h"

namespace zaltrin::cli {

// The environment a handing-over launch sends along: its token and whether its standard error is a
// terminal.
inline constexpr const char* TOKEN_VARIABLE = "ZALTRIN_TERMINAL_TOKEN";
inline constexpr const char* STDERR_TTY_VARIABLE = "ZALTRIN_TERMINAL_STDERR_TTY";
inline constexpr const char* STOP_ACTION = "terminal-stop";

// The exit code a window's launch gets from an instance that is a terminal command: wait for its end,
// then start again (the launch has then ended and the window becomes the instance).
inline constexpr int EXIT_WAIT_TURN = 75;

// A launch's arguments, the program first.
std::vector<std::string> launch_arguments(GApplicationCommandLine* cmdline);

// Adds the action a launch's Ctrl+C activates. Once, before the application registers.
void add_stop_action(GApplication* application);

// Takes a later launch that asks for a terminal command: runs it against app on a thread of its own and
// ends the launch with its exit code. False (nothing done) for any other launch. Main thread.
bool serve_terminal_launch(core::AppHandle& app, GApplicationCommandLine* cmdline);

// Whether a terminal command handed over is still running. Main thread.
bool terminal_launches_running();

}  // namespace zaltrin::cli
