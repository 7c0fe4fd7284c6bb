/*
 * Backs a program that has no window: events go to a function the program supplies, while copied
 * text and allowed asset files stay in memory under one mutex. A run starts with logging and then
 * setup, and ends by closing the command threads, waiting for the waveform threads and taking the
 * exit path before the process stops.
 */
#include "cli/windowless_app.h"

#include <unistd.h>

#include <cstdio>

#include "app/lifecycle.h"
#include "platform/folders.h"
#include "util/log.h"
#include "worker/import/import.h"

namespace zaltrin::cli {

WindowlessApp::WindowlessApp(std::filesystem::path resource_dir, EventSink on_event)
    : resource_dir_(std::move(resource_dir)), on_event_(std::move(on_event)) {}

void WindowlessApp::emit(std::string_view event, const util::Json& payload) {
  if (on_event_) on_event_(event, payload);
}

std::filesystem::path WindowlessApp::app_data_dir() const {
  return platform::app_data_dir();
}

std::filesystem::path WindowlessApp::app_log_dir() const {
  return platform::app_log_dir();
}

void WindowlessApp::allow_asset_file(const std::filesystem::path& file) {
  std::lock_guard lock(state_mutex_);
  asset_scope_.insert(file);
}

std::expected<void, std::string> WindowlessApp::write_clipboard(const std::string& text) {
  std::lock_guard lock(state_mutex_);
  clipboard_ = text;
  return {};
}

void WindowlessApp::exit(int code) {
  try {
    // _exit runs neither static destructors nor atexit handlers, so buffered log lines and stdio
    // output would be lost without the two flushes here. A logger that throws must not keep the
    // process from ending.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  } catch (...) {
  }
  std::fflush(nullptr);
  _exit(code);
}

void WindowlessApp::restart(const std::filesystem::path&) {
  app::prepare_exit(*this);
  exit(0);
}

std::expected<void, std::string> start_windowless(WindowlessApp& app, const app::SetupOptions& options) {
  util::init_logging(app.app_log_dir(), false);
  auto setup = app::setup(app, options);
  if (!setup) return std::unexpected(std::move(setup).error());
  return {};
}

void end_windowless(WindowlessApp& app, int code, const std::function<void()>& last) {
  app.state().executors.finish();
  worker::wait_for_waveform_threads();
  app::prepare_exit(app);
  if (last) last();
  app.exit(code);
  std::abort();  // exit never returns
}

}  // namespace zaltrin::cli
