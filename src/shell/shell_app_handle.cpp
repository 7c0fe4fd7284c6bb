/*
 * Forwards each call of the core's application interface to one of two places. The three folder
 * queries go to free functions of the platform and core layers and never touch the shell;
 * everything else goes to the same-named method of the Shell. No forwarder adds a check, a lock or
 * a thread switch, so whatever the Shell method requires of its caller is required here too.
 */
#include "shell/shell_app_handle.h"

#include "core/resources.h"
#include "platform/folders.h"
#include "shell/shell.h"

namespace zaltrin::shell {

void ShellAppHandle::emit(std::string_view event, const util::Json& payload) {
  shell_.emit(event, payload);
}

std::filesystem::path ShellAppHandle::app_data_dir() const {
  return platform::app_data_dir();
}

std::filesystem::path ShellAppHandle::app_log_dir() const {
  return platform::app_log_dir();
}

std::filesystem::path ShellAppHandle::resource_dir() const {
  return core::default_resource_dir();
}

void ShellAppHandle::allow_asset_file(const std::filesystem::path& file) {
  shell_.allow_asset_file(file);
}

std::expected<void, std::string> ShellAppHandle::write_clipboard(const std::string& text) {
  return shell_.write_clipboard(text);
}

void ShellAppHandle::show_main_window() {
  shell_.show_main_window();
}

void ShellAppHandle::hide_main_window() {
  shell_.hide_main_window();
}

std::expected<void, std::string> ShellAppHandle::ensure_tray() {
  return shell_.ensure_tray();
}

bool ShellAppHandle::tray_exists() const {
  return shell_.tray_exists();
}

void ShellAppHandle::exit(int code) {
  shell_.exit(code);
}

void ShellAppHandle::restart(const std::filesystem::path& program) {
  shell_.restart(program);
}

}  // namespace zaltrin::shell
