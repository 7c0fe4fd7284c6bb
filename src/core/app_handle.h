#pragma once
// The core's one interface to the world outside it: events to the front end, the application's
// folders, the asset scope of the player, the clipboard, the main window and exit. The desktop shell
// and the headless driver each provide one; the core never includes GTK.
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

  // Ends the application with the exit code (the shell's event loop returns it).
  virtual void exit(int code) = 0;

  // The state the setup hook created; null before that.
  AppState* try_state() const { return state_.get(); }
  AppState& state() const { return *state_; }
  // Called once by the setup hook.
  void manage(std::unique_ptr<AppState> state) { state_ = std::move(state); }

 private:
  std::unique_ptr<AppState> state_;
};

}  // namespace zaltrin::core
