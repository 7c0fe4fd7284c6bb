/*
 * Carries out application requests without a window, writing events as lines and keeping clipboard
 * and asset files in memory. Output and state have separate mutexes, so a slow reader does not
 * block state changes.
 */
#include "headless_app.h"

#include <unistd.h>

#include <cstdio>

#include "app/lifecycle.h"
#include "platform/folders.h"

namespace zaltrin::headless {

HeadlessApp::HeadlessApp(std::filesystem::path resource_dir) : resource_dir_(std::move(resource_dir)) {}

void HeadlessApp::write_line(const util::Json& line) {
  // Indent -1 keeps the object on one line, and invalid UTF-8 is replaced instead of throwing.
  std::string text = line.dump(-1, ' ', false, util::Json::error_handler_t::replace);
  text.push_back('\n');
  std::lock_guard lock(out_mutex_);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void HeadlessApp::emit(std::string_view event, const util::Json& payload) {
  util::Json line = util::Json::object();
  line["event"] = event;
  line["payload"] = payload;
  write_line(line);
}

std::filesystem::path HeadlessApp::app_data_dir() const {
  return platform::app_data_dir();
}

std::filesystem::path HeadlessApp::app_log_dir() const {
  return platform::app_log_dir();
}

void HeadlessApp::allow_asset_file(const std::filesystem::path& file) {
  std::lock_guard lock(state_mutex_);
  asset_scope_.insert(file);
}

std::expected<void, std::string> HeadlessApp::write_clipboard(const std::string& text) {
  std::lock_guard lock(state_mutex_);
  clipboard_ = text;
  return {};
}

void HeadlessApp::exit(int code) {
  {
    // Waits for a line being written, so it is not cut off.
    std::lock_guard lock(out_mutex_);
    std::fflush(stdout);
  }
  // Ends without destructors or stdio flushing, hence the flush above.
  _exit(code);
}

void HeadlessApp::restart(const std::filesystem::path&) {
  // Must come first, as exit does not return.
  app::prepare_exit(*this);
  exit(0);
}

}  // namespace zaltrin::headless
