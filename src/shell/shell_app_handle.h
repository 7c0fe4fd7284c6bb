#pragma once
// The core's application handle under the desktop shell.
#include "core/app_handle.h"

namespace zaltrin::shell {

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
  void exit(int code) override;

  // Not (yet) part of the core's interface: closing to the tray needs it.
  void hide_main_window();

 private:
  Shell& shell_;
};

}  // namespace zaltrin::shell
