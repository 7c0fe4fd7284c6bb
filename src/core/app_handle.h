#pragma once
// The core's one interface to the world outside it: events to the front end, the application's
// folders, the asset scope of the player, the clipboard, the main window, the tray, exit and restart. The
// desktop shell and the headless driver each provide one; the core never includes GTK.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "util/json_reader.h"

namespace zaltrin::core {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with its JSON payload to every window. Callable from any thread; callers never
  // hold AppState::db while emitting.
  virtual void emit(std::string_view event, const util::Json& payload) = 0;
  // emit as a plain function, for the lower modules that send events but know no handle.
  std::function<void(std::string_view, const util::Json&)> emitter() {
    return [this](std::string_view event, const util::Json& payload) { emit(event, payload); };
  }

  virtual std::filesystem::path app_data_dir() const = 0;
  virtual std::filesystem::path app_log_dir() const = 0;
  // The folder of the files that ship with the program (see core/resources.h).
  virtual std::filesystem::path resource_dir() const = 0;

  // Lets the front end's player read this one file through the asset protocol.
  virtual void allow_asset_file(const std::filesystem::path& file) = 0;

  [[nodiscard]] virtual std::expected<void, std::string> write_clipboard(const std::string& text) = 0;

  // Shows, unminimises and focuses the main window (no-op without a window).
  virtual void show_main_window() = 0;
  // Hides the main window (no-op without a window).
  virtual void hide_main_window() {}

  // Creates the tray icon unless it exists; the error is the shell's text. Without a window there is no
  // tray: nothing to create.
  [[nodiscard]] virtual std::expected<void, std::string> ensure_tray() { return {}; }
  // Whether the desktop shows the tray icon now, so that a hidden window can be brought back from it.
  virtual bool tray_exists() const { return false; }

  // Ends the application with the exit code (the shell's event loop returns it).
  virtual void exit(int code) = 0;

  // Ends the application by its exit path and starts program in its place with the arguments this
  // process was started with. Called from a task thread; the desktop shell's never returns. A handle
  // with no program to start in its place only ends.
  virtual void restart(const std::filesystem::path& program) {
    (void)program;
    exit(0);
  }

  // The state the setup hook created; null before that.
  AppState* try_state() const { return state_.get(); }
  AppState& state() const { return *state_; }
  // Called once by the setup hook.
  void manage(std::unique_ptr<AppState> state) { state_ = std::move(state); }

 private:
  std::unique_ptr<AppState> state_;
};

}  // namespace zaltrin::core
