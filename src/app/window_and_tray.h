#pragma once
// Closing the main window, the tray menu and the start switch: what the shell's window and tray events
// do, with the shell's own parts (window, tray icon) reached through the application handle.
#include <span>
#include <string>
#include <string_view>

#include "core/app_handle.h"

namespace zaltrin::app {

// The ids of the tray menu's items, with their labels.
inline constexpr std::string_view TRAY_OPEN = "open";
inline constexpr std::string_view TRAY_OPEN_LABEL = "Открыть Zaltrin";
inline constexpr std::string_view TRAY_QUIT = "quit";
inline constexpr std::string_view TRAY_QUIT_LABEL = "Выход";

// The user asked to close the main window. With a tray icon and close_to_tray on, the window is hidden
// and true is returned (the close is to be prevented); otherwise the exit path runs and false is
// returned. A poisoned database lock counts as close_to_tray off.
bool handle_close_requested(core::AppHandle& app);

// A tray menu item was chosen: "open" shows the main window, "quit" takes the exit path, other ids
// nothing.
void on_tray_menu(core::AppHandle& app, std::string_view id);

// Stops the queue and the engine programs, then asks the shell to exit with code 0.
void exit_application(core::AppHandle& app);

// True when an argument (the program path included) is exactly "--minimized".
bool has_minimized_flag(std::span<const std::string> args);

}  // namespace zaltrin::app
