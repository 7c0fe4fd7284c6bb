/*
 * Runs scans on one thread per path, handed over through a single slot under a mutex. ask() fills
 * the slot and sets busy_; run() empties it, scans with the mutex released, then stores the result
 * and clears busy_. keep() parks dropped scanners in leaving_, where a returning path can reclaim
 * its own while the thread still runs.
 */
#include "watch/folder_scanner.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "util/log.h"
#include "util/unicode_text.h"

namespace zaltrin::watch {

FolderScanner::FolderScanner() {
  thread_ = std::thread([this] { run(); });
}

FolderScanner::~FolderScanner() {
  // Without this an idle thread would wait on changed_ forever and the join would not return.
  leave();
  thread_.join();
}

FolderScanner::Status FolderScanner::status() const {
  std::lock_guard lock(mutex_);
  return {busy_, last_};
}

bool FolderScanner::ask(Scan scan) {
  std::lock_guard lock(mutex_);
  if (busy_ || leaving_ || ended_) return false;
  asked_ = std::move(scan);
  busy_ = true;
  changed_.notify_all();
  return true;
}

void FolderScanner::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
}

void FolderScanner::leave() {
  std::lock_guard lock(mutex_);
  leaving_ = true;
  changed_.notify_all();
}

bool FolderScanner::stay() {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  leaving_ = false;
  return true;
}

bool FolderScanner::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void FolderScanner::run() {
  pthread_setname_np(pthread_self(), "watch-folder");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return asked_ || leaving_; });
    // A scan handed over before leave() still runs: the loop ends only with the slot empty.
    if (!asked_) break;
    std::optional<ScanEnded> ended;
    {
      // Local to this block, so the scan and its captures are destroyed before busy_ clears and
      // wait() returns.
      Scan scan = std::move(*asked_);
      asked_.reset();
      lock.unlock();
      try {
        ended = scan();
      } catch (const std::exception& error) {
        util::logger("watch").warn("scan ended early: {}", error.what());
      } catch (...) {
        util::logger("watch").warn("scan ended early");
      }
    }
    lock.lock();
    // A scan that threw leaves last_ at the previous scan's end.
    if (ended) last_ = ended;
    busy_ = false;
    changed_.notify_all();
  }
  // Set under the same hold of the mutex that saw leaving_, so stay() either cancels the leave in
  // time or finds the thread ended.
  ended_ = true;
}

void FolderScanners::keep(const std::vector<std::string>& paths) {
  for (auto at = scanners_.begin(); at != scanners_.end();) {
    if (std::ranges::find(paths, at->first) != paths.end()) {
      ++at;
      continue;
    }
    at->second->leave();
    leaving_.emplace_back(at->first, std::move(at->second));
    at = scanners_.erase(at);
  }
  std::erase_if(leaving_, [](const auto& left) { return left.second->ended(); });  // joined at once
  for (const auto& path : paths) {
    if (scanners_.contains(path)) continue;
    const auto left = std::ranges::find_if(leaving_, [&](const auto& left) { return left.first == path; });
    // The thread may end after the sweep above; stay() then fails, and a new scanner is started
    // below.
    if (left != leaving_.end() && left->second->stay()) {
      scanners_.emplace(path, std::move(left->second));
      leaving_.erase(left);
      continue;
    }
    try {
      scanners_.emplace(path, std::make_unique<FolderScanner>());
      unstarted_.erase(path);
    } catch (const std::system_error& error) {
      // A successful start erases the path, so a later failure is logged again.
      if (unstarted_.insert(path).second)
        util::logger("watch").warn("{}: cannot start its scanner: {}", util::utf8_lossy(path), error.what());
    }
  }
}

FolderScanner* FolderScanners::find(const std::string& path) const {
  const auto found = scanners_.find(path);
  return found == scanners_.end() ? nullptr : found->second.get();
}

}  // namespace zaltrin::watch
