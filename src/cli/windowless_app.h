#pragma once
// The application handle of the programs without a window (the headless driver, the terminal commands):
// events go to the function the program gives, the clipboard lives in memory, there is no window.
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "app/setup.h"
#include "core/app_handle.h"

namespace zaltrin::cli {

class WindowlessApp final : public core::AppHandle {
 public:
  using EventSink = std::function<void(std::string_view event, const util::Json& payload)>;

  // on_event receives every event, from any thread; none: events are dropped.
  WindowlessApp(std::filesystem::path resource_dir, EventSink on_event);

  void emit(std::string_view event, const util::Json& payload) override;
  std::filesystem::path app_data_dir() const override;
  std::filesystem::path app_log_dir() const override;
  std::filesystem::path resource_dir() const override { return resource_dir_; }
  void allow_asset_file(const std::filesystem::path& file) override;
  [[nodiscard]] std::expected<void, std::string> write_clipboard(const std::string& text) override;
  void show_main_window() override {}
  // Flushes the standard streams and ends the process at once.
  void exit(int code) override;
  // No window program to start in its place: the program takes the exit path and ends.
  void restart(const std::filesystem::path& program) override;

 private:
  std::filesystem::path resource_dir_;
  EventSink on_event_;
  std::mutex state_mutex_;
  std::set<std::filesystem::path> asset_scope_;
  std::string clipboard_;
};

// The start of a program without a window: the log (to its file only: standard output belongs to the
// program) and the setup hook. The error is the setup hook's text.
[[nodiscard]] std::expected<void, std::string> start_windowless(WindowlessApp& app,
                                                                const app::SetupOptions& options);

// The end of such a program once every call it made has been answered: the command threads are closed,
// the waveforms of the last import are stored, the exit path runs, then last (when given), and the
// process ends with code. The
// setup hook's threads are detached and run for the life of the process, so no static destructor runs
// under their feet.
[[noreturn]] void end_windowless(WindowlessApp& app, int code, const std::function<void()>& last = {});

}  // namespace zaltrin::cli
