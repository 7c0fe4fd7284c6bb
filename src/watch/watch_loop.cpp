#include "watch/watch_loop.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "storage/settings/settings_store.h"
#include "util/guarded.h"
#include "util/log.h"
#include "watch/folder_scan.h"
#include "worker/removal/sources_set_aside.h"

namespace zaltrin::watch {
namespace {

spdlog::logger& watch_log() {
  return util::logger("watch");
}

uint32_t interval_from_text(const std::optional<std::string>& text) {
  const uint32_t seconds =
      text ? storage::parse_u32_text(*text).value_or(DEFAULT_WATCH_INTERVAL_S) : DEFAULT_WATCH_INTERVAL_S;
  return std::clamp(seconds, MIN_WATCH_INTERVAL_S, MAX_WATCH_INTERVAL_S);
}

bool is_on(const std::optional<std::string>& text) {
  return text == "1";
}

}  // namespace

WatchConfig read_watch_config(storage::Database& db) {
  WatchConfig config;
  config.enabled = is_on(storage::get_setting(db, "watch_enabled"));
  config.interval_s = interval_from_text(storage::get_setting(db, "watch_interval"));
  config.auto_start = is_on(storage::get_setting(db, "watch_auto_start"));
  if (auto folders_text = storage::get_setting(db, "watch_folders")) {
    if (auto folders = storage::parse_watch_folders(*folders_text)) config.folders = std::move(*folders);
  }
  config.storage_dir = storage::get_setting(db, "storage_dir").value_or("");
  return config;
}

namespace {

// The watched folder paths of a configuration, each once, in list order.
std::vector<std::string> folder_paths(const WatchConfig& config) {
  std::vector<std::string> paths;
  for (const auto& folder : config.folders) {
    if (std::ranges::find(paths, folder.path) == paths.end()) paths.push_back(folder.path);
  }
  return paths;
}

// A folder is scanned at once under a new configuration, otherwise once the interval has passed since
// its last scan ended (whole seconds); never while a scan of it runs.
bool scan_due(const FolderScanner::Status& status, const ScanMemory& scans, int64_t now_ms) {
  if (status.busy) return false;
  if (!status.last || status.last->configuration != scans.configuration) return true;
  return (now_ms - status.last->monotonic_ms) / 1000 >= scans.config.interval_s;
}

}  // namespace

void watch_tick(core::AppHandle& app, WatchMemory& memory, const WatchOptions& options) {
  WatchConfig config;
  {
    auto db = app.state().db.lock();
    if (!db) return;
    config = read_watch_config(**db);
  }
  if (!memory.previous || *memory.previous != config) {
    const bool watching = config.enabled && !config.folders.empty();
    memory.scans = watching ? std::make_shared<ScanMemory>(config, options.max_folder_marks) : nullptr;
    memory.previous = std::move(config);
  }
  // Also when nothing changed: a scanner that could not start is tried again, and those that left are
  // joined once their scans have ended.
  memory.scanners.keep(memory.scans ? folder_paths(memory.scans->config) : std::vector<std::string>{});
  if (!memory.scans) return;

  const int64_t now = monotonic_ms(options);
  std::vector<FolderScanner*> asked;
  for (const auto& path : folder_paths(memory.scans->config)) {
    FolderScanner* scanner = memory.scanners.find(path);
    if (scanner == nullptr || !scan_due(scanner->status(), *memory.scans, now)) continue;
    auto scan = [&app, scans = memory.scans, options, path] { return scan_path(app, *scans, options, path); };
    if (scanner->ask(std::move(scan))) asked.push_back(scanner);
  }
  if (options.wait_for_scans) {
    for (const FolderScanner* scanner : asked) scanner->wait();
  }
}

void watch_loop(core::AppHandle& app, const WatchOptions& options) {
  worker::put_back_sources_set_aside(app);
  WatchMemory memory;
  while (options.quit == nullptr || !*options.quit) {
    std::this_thread::sleep_for(options.tick);
    try {
      watch_tick(app, memory, options);
    } catch (const std::exception& error) {
      // Failures are values here; this only keeps a fault from ending the thread.
      watch_log().warn("tick ended early: {}", error.what());
    }
  }
}

}  // namespace zaltrin::watch
