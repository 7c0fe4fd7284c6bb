/*
 * Keeps one entry per running download in the application state, mapping its key to a shared
 * cancel flag. start_download adds the entry and starts a thread, whose DownloadRegistration takes
 * the entry out again when the task ends; cancel_download only raises the flag, which the task has
 * to look at.
 */
#include "download/registry.h"

#include <fmt/format.h>
#include <pthread.h>

#include <memory>
#include <system_error>
#include <thread>

#include "util/guarded.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/threads.h"

namespace zaltrin::download {
namespace {

void remove_key(core::AppHandle& app, const std::string& key) {
  core::AppState* state = app.try_state();
  if (state == nullptr) return;
  auto downloads = state->downloads.lock();
  if (downloads) (*downloads)->erase(key);
}

}  // namespace

std::string transcribe_download_key(std::string_view id) {
  return fmt::format("transcribe:{}", id);
}

std::string llm_download_key(std::string_view id) {
  return fmt::format("llm:{}", id);
}

DownloadRegistration::DownloadRegistration(core::AppHandle& app, std::string key, core::CancelFlag cancel)
    : app_(app), key_(std::move(key)), cancel_(std::move(cancel)) {}

DownloadRegistration::~DownloadRegistration() {
  release();
}

void DownloadRegistration::release() {
  if (released_) return;
  // A second release must do nothing: by then the same key may belong to a newer download, whose
  // entry would be erased.
  released_ = true;
  remove_key(app_, key_);
}

std::expected<void, std::string> start_download(core::AppHandle& app, std::string key, DownloadTask task) {
  core::AppState* state = app.try_state();
  if (state == nullptr) return std::unexpected(std::string("application state is not available"));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // Lookup and insertion share one lock, so two callers cannot both claim a key. The scope ends
    // before the thread starts because remove_key takes this lock too.
    auto downloads = state->downloads.lock();
    if (!downloads) return std::unexpected(util::poisoned_lock_error());
    if ((*downloads)->contains(key)) return std::unexpected(std::string(ALREADY_DOWNLOADING));
    (*downloads)->emplace(key, cancel);
  }
  // app is captured by reference and must outlive the detached thread; key is copied because the
  // failure path below still needs it.
  auto started = util::start_detached("download", [&app, key, cancel, task = std::move(task)] {
    DownloadRegistration registration(app, key, cancel);
    try {
      task(registration);
    } catch (const std::exception& error) {
      // Tasks report failures as events; an exception here is a fault, kept from ending the program.
      util::logger("download").error("download {} failed: {}", key, error.what());
    }
  });
  // No thread means no DownloadRegistration to clear the entry, and the key would stay blocked.
  if (!started) {
    remove_key(app, key);
    return std::unexpected(util::os_error_text(started.error()));
  }
  return {};
}

void cancel_download(core::AppHandle& app, std::string_view key) {
  core::AppState* state = app.try_state();
  if (state == nullptr) return;
  auto downloads = state->downloads.lock();
  if (!downloads) return;
  auto found = (*downloads)->find(std::string(key));
  // The entry stays until the task lets go of it, so a restart before then still gets
  // ALREADY_DOWNLOADING.
  if (found != (*downloads)->end()) found->second->store(true);
}

bool is_downloading(core::AppHandle& app, std::string_view key) {
  core::AppState* state = app.try_state();
  if (state == nullptr) return false;
  auto downloads = state->downloads.lock();
  return downloads && (*downloads)->contains(std::string(key));
}

}  // namespace zaltrin::download
