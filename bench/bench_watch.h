#pragma once
// Helpers of the watched-folder benchmarks: the settings stored, the jobs counted, and ticks driven by hand
// on a clock of their own, so that the stability window passes as a wait, not as work.
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/app_handle.h"
#include "storage/settings/settings_store.h"
#include "storage/settings/watch_folder.h"
#include "support/sql.h"
#include "watch/watch_loop.h"

namespace zaltrin::bench {

inline void set_setting(core::AppState& state, const std::string& key, const std::string& value) {
  auto db = state.db.lock();
  if (!storage::set_setting(**db, key, value)) fmt::print("cannot store {}\n", key);
}

inline int64_t job_count(core::AppState& state) {
  return test::query_int(state, "SELECT COUNT(*) FROM jobs").value_or(0);
}

class HandWatch {
 public:
  explicit HandWatch(core::AppHandle& app) : app_(app) {
    options_.now_ms = [this] { return clock_ms_; };
    options_.monotonic_ms = [this] { return clock_ms_; };
    options_.wait_for_scans = true;
  }
  HandWatch(const HandWatch&) = delete;
  HandWatch& operator=(const HandWatch&) = delete;

  // Watches the folder every 5 s, with these flags.
  void watch(const std::filesystem::path& folder, bool copy_to_work, bool delete_source) {
    set_setting(app_.state(), "watch_interval", "5");
    set_setting(app_.state(), "watch_enabled", "1");
    set_setting(
        app_.state(), "watch_folders",
        storage::watch_folders_to_json({{folder.string(), false, copy_to_work, delete_source}}).dump());
  }

  // A tick `after_ms` later on the clock; it returns once its scans have ended.
  void tick(int64_t after_ms = 5000) {
    clock_ms_ += after_ms;
    watch::watch_tick(app_, memory_, options_);
  }

 private:
  core::AppHandle& app_;
  int64_t clock_ms_ = 1'700'000'000'000;
  watch::WatchOptions options_;
  watch::WatchMemory memory_;
};

}  // namespace zaltrin::bench
