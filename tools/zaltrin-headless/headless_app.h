#pragma once
// The application handle of the headless driver: events are JSON lines on standard output, the
// clipboard lives in memory, there is no window.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "core/app_handle.h"

namespace zaltrin::headless {

class HeadlessApp final : public core::AppHandle {
 public:
  explicit HeadlessApp(std::filesystem::path resource_dir);

  void emit(std::string_view event, const util::Json& payload) override;
  std::filesystem::path app_data_dir() const override;
  std::filesystem::path app_log_dir() const override;
  std::filesystem::path resource_dir() const override { return resource_dir_; }
  void allow_asset_file(const std::filesystem::path& file) override;
  [[nodiscard]] std::expected<void, std::string> write_clipboard(const std::string& text) override;
  void show_main_window() override {}
  void exit(int code) override;
  // No window program to start in its place: the driver takes the exit path and ends.
  void restart(const std::filesystem::path& program) override;

  // Writes one protocol line (a JSON object) to standard output.
  void write_line(const util::Json& line);

 private:
  std::filesystem::path resource_dir_;
  std::mutex out_mutex_;
  std::mutex state_mutex_;
  std::set<std::filesystem::path> asset_scope_;
  std::string clipboard_;
};

}  // namespace zaltrin::headless
