/*
 * Lets core code act on the desktop shell through the core::AppHandle interface, so that it needs
 * no knowledge of the Shell type.
 */
#pragma once
// The core's application handle under the desktop shell.
#include "core/app_handle.h"

namespace zaltrin::shell {

// Declared only: the header stores a reference, and the .cpp file includes the full type.
class Shell;

class ShellAppHandle final : public core::AppHandle {
 public:
  explicit ShellAppHandle(Shell& shell) : shell_(shell) {}

  void emit(std::string_view event, const util::Json& payload) override;
  std::filesystem::path app_data_dir() const override;
  std::filesystem::path app_log_dir() const override;
  std::filesystem::path resource_dir() const override;
  void allow_asset_file(const std::filesystem::path& file) override;
  [[nodiscard]] std::expected<void, std::string> write_clipboard(const std::string& text) override;
  void show_main_window() override;
  void hide_main_window() override;
  [[nodiscard]] std::expected<void, std::string> ensure_tray() override;
  bool tray_exists() const override;
  void exit(int code) override;
  void restart(const std::filesystem::path& program) override;

 private:
  // Not owned: the Shell must outlive this handle.
  Shell& shell_;
};

}  // namespace zaltrin::shell
