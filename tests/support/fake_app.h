#pragma once
// An application handle for tests: a temporary data folder, events recorded in memory.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/command_result.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace zaltrin::test {

struct Event {
  std::string name;
  util::Json payload;
};

class FakeApp : public core::AppHandle {
 public:
  FakeApp() = default;

  void emit(std::string_view event, const util::Json& payload) override;
  std::filesystem::path app_data_dir() const override { return data_.path() / "data"; }
  std::filesystem::path app_log_dir() const override { return data_.path() / "data" / "logs"; }
  std::filesystem::path resource_dir() const override { return data_.path() / "resources"; }
  void allow_asset_file(const std::filesystem::path& file) override;
  std::expected<void, std::string> write_clipboard(const std::string& text) override;
  void show_main_window() override { ++shown; }
  void hide_main_window() override { ++hidden; }
  std::expected<void, std::string> ensure_tray() override {
    ++tray_requests;
    return {};
  }
  bool tray_exists() const override { return tray; }
  void exit(int code) override { exit_code = code; }
  // Records the program and returns, as the shell's would not.
  void restart(const std::filesystem::path& program) override;

  std::vector<Event> events() const;
  std::vector<std::string> event_names() const;
  size_t count(std::string_view name) const;
  void clear_events();
  // Waits until an event of that name has arrived count times; false after the timeout (by default only a
  // hang's).
  bool wait_for(std::string_view name, size_t count = 1, std::chrono::milliseconds timeout = PATIENCE) const;

  // Runs the real setup hook; fails the test when it fails.
  void run_setup();

  std::vector<std::filesystem::path> asset_scope;
  std::string clipboard;
  int exit_code = -1;
  bool tray = false;  // what tray_exists answers
  int shown = 0;      // show_main_window calls
  int hidden = 0;     // hide_main_window calls
  int tray_requests = 0;
  std::vector<std::filesystem::path> restarts;  // the programs restart was asked to start

 private:
  TempDir data_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

// Dispatches one call (commands::dispatch_command) and waits for its answer, which a command that runs
// elsewhere gives from another thread; "no answer" after 20 s, or when the name is not a command.
core::CommandResult dispatch_and_wait(FakeApp& app, std::string_view name,
                                      const util::Json& args = util::Json::object());

}  // namespace zaltrin::test
