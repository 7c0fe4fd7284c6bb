#pragma once
// The downloads registry (AppState::downloads): one cancel flag per running download, by key. Every
// download command starts its task through start_download and every cancel command goes through
// cancel_download, so a key is never downloaded twice at once.
//
// Keys: the Whisper model id, "transcribe:<id>", "llm:<id>", "gigaam", and the embedding model's id.
#include <atomic>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_handle.h"

namespace zaltrin::download {

inline constexpr std::string_view ALREADY_DOWNLOADING = "already downloading";
inline constexpr std::string_view GIGAAM_DOWNLOAD_KEY = "gigaam";

// "transcribe:<id>"
std::string transcribe_download_key(std::string_view id);
// "llm:<id>"
std::string llm_download_key(std::string_view id);

// A running download's hold on its key, owned by the download's thread.
class DownloadRegistration {
 public:
  DownloadRegistration(core::AppHandle& app, std::string key, core::CancelFlag cancel);
  ~DownloadRegistration();
  DownloadRegistration(const DownloadRegistration&) = delete;
  DownloadRegistration& operator=(const DownloadRegistration&) = delete;

  const std::string& key() const { return key_; }
  // Raised by cancel_download; read by the transfer before every block and while it waits.
  const std::atomic<bool>& cancel() const { return *cancel_; }

  // Frees the key, once; later calls do nothing. The tasks call it just before their final event, so
  // a front end that starts again on that event is never told "already downloading". Nothing is
  // removed when the registry lock is poisoned or the application state is gone.
  void release();

 private:
  core::AppHandle& app_;
  std::string key_;
  core::CancelFlag cancel_;
  bool released_ = false;
};

using DownloadTask = std::function<void(DownloadRegistration&)>;

// Registers key with a new cancel flag (lookup and insertion under one holding of the registry lock)
// and runs task on a new thread "download", which frees the key when task returns, whatever happened.
// Errors: the poisoned-lock text; "already downloading" while key is registered (the running download
// is left alone); the system's text when no thread can be started (the key is freed again).
[[nodiscard]] std::expected<void, std::string> start_download(core::AppHandle& app, std::string key,
                                                              DownloadTask task);

// Raises the cancel flag registered under key and returns at once; the task stops at its next check.
// An absent key, or a poisoned registry lock, is ignored.
void cancel_download(core::AppHandle& app, std::string_view key);

// Whether key is registered (false when the lock is poisoned); for status displays and tests.
bool is_downloading(core::AppHandle& app, std::string_view key);

}  // namespace zaltrin::download
