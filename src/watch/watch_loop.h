#pragma once
// The watched-folders thread: every tick it reads the five watch settings, and when watching is on it
// has each watched folder scanned right after the settings change, and otherwise once the interval has
// passed since that folder's last scan ended. Each folder path is scanned on a thread of its own
// (folder_scanner.h), so that a folder on a share that does not answer holds up only itself; the tick
// never waits on a folder. A scan records every audio file it meets in watched_files; a file that arrived
// in a known folder is imported once its size and last-write time have stayed the same for the stability
// window, and a folder seen for the first time (or with another recursive flag) only has its files
// recorded as handled. All its messages go to the log under "watch"; the window hears only queue:changed
// and, when the archive moved to a watched folder, settings:changed (moved_archive.h); nothing stops the
// thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "storage/db/database.h"
#include "storage/settings/watch_folder.h"
#include "watch/folder_scanner.h"

namespace zaltrin::watch {

inline constexpr std::chrono::milliseconds WATCH_TICK{5000};
inline constexpr int64_t STABILITY_WINDOW_MS = 10000;
inline constexpr uint32_t DEFAULT_WATCH_INTERVAL_S = 60;
inline constexpr uint32_t MIN_WATCH_INTERVAL_S = 5;
inline constexpr uint32_t MAX_WATCH_INTERVAL_S = 3600;
// A folder in which nothing changed since the last scan is not listed again, nor are its handled files
// looked at, but at every this many scans it is, all the same.
inline constexpr size_t SCANS_PER_FULL_LOOK = 10;
// The most folders the thread watches for changes at a time: each takes one of the kernel's watches, of
// which the user has a limited number that file managers, editors and sync clients share. A watched
// tree that does not fit is listed whole at every scan instead.
inline constexpr size_t MAX_FOLDER_MARKS = 1024;
// Logged once for such a tree.
inline constexpr const char* TOO_MANY_FOLDERS =
    "too many folders to watch for changes, each scan lists them all";
// Logged once, after the storage folder's path, while a folder that copies its recordings finds no storage
// folder to copy them into (a drive not plugged in): the scan does not make it, and the recordings wait.
inline constexpr const char* STORAGE_FOLDER_MISSING =
    "the storage folder is not there; recordings wait until it is back";
// Logged once, the same way, while the folder standing at the storage folder's path is not it: it lacks the
// mark the database remembers (storage/mark/storage_mark.h): a drive's empty mount point.
inline constexpr const char* STORAGE_FOLDER_NOT_ITSELF =
    "the folder there is not the storage folder the recordings were copied into (its mark .zaltrin-storage "
    "is missing); recordings wait until it is back. If it is the storage folder, choose it again in the "
    "settings";
// Logged once, after a watched folder's path, while it shows the storage folder's mark at another path:
// it is the storage folder seen through a second mount (sshfs, bindfs, an overlay), whose recordings are
// its copies, and nothing of it is imported.
inline constexpr const char* WATCHED_FOLDER_IS_STORAGE =
    "it is the storage folder seen through another path (it shows its mark .zaltrin-storage); nothing of "
    "it is imported";

// The five settings the thread reads on every tick.
struct WatchConfig {
  bool enabled = false;
  uint32_t interval_s = DEFAULT_WATCH_INTERVAL_S;
  bool auto_start = false;
  std::vector<storage::WatchFolder> folders;
  std::string storage_dir;

  bool operator==(const WatchConfig&) const = default;
};

// Reads the stored texts of watch_enabled, watch_interval, watch_auto_start, watch_folders and
// storage_dir; a key never stored, unreadable or malformed takes its default above (no folders, an
// empty storage folder).
WatchConfig read_watch_config(storage::Database& db);

// The thread's seams: the real loop uses the defaults; tests drive ticks by hand on their own clocks.
struct WatchOptions {
  std::chrono::milliseconds tick = WATCH_TICK;
  int64_t stability_window_ms = STABILITY_WINDOW_MS;
  // The time stored in watched_files, Unix milliseconds.
  std::function<int64_t()> now_ms;
  // The clock the interval between scans is measured on, milliseconds.
  std::function<int64_t()> monotonic_ms;
  size_t max_folder_marks = MAX_FOLDER_MARKS;
  // The tick returns only once the scans it asked for have ended (tests that drive ticks by hand and
  // look at what a tick did). The watched-folders thread never waits on a folder.
  bool wait_for_scans = false;
  // The loop ends when this is set (tests); the application's thread runs for the life of the process.
  const std::atomic<bool>* quit = nullptr;
};

// What the scans under one configuration learn of its folders (folder_scan.h).
struct ScanMemory;

// What the thread keeps between ticks.
struct WatchMemory {
  std::optional<WatchConfig> previous;
  // Of `previous` while it watches; a new one at every change of the configuration (a scan still running
  // keeps the one it began with).
  std::shared_ptr<ScanMemory> scans;
  // Last, so that they go first: each ends after its current scan and is waited for.
  FolderScanners scanners;
};

// One tick after the wait: reads the settings and asks each watched folder's scanner for a scan when it
// is that folder's time and its last scan has ended.
void watch_tick(core::AppHandle& app, WatchMemory& memory, const WatchOptions& options);

// The thread body: first the put back of what removals cut short by a crash left set aside
// (worker::put_back_sources_set_aside, on threads of its own), then a tick every options.tick, for ever
// (or until options.quit is set).
void watch_loop(core::AppHandle& app, const WatchOptions& options = {});

}  // namespace zaltrin::watch
