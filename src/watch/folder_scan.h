#pragma once
// One scan of a watched folder path, on its scanner's thread (folder_scanner.h): each folder of the
// configuration with that path is listed (or, when nothing changed in it since the last scan, only its
// waiting files looked at again), its files decided about against their rows a batch at a time
// (file_decision.h), the stable ones imported a batch to an import (scan_import.h), and in a folder that
// copies and deletes its recordings the sources whose copies stand removed. A folder seen for the first
// time, or with another recursive flag, only has its files recorded as handled.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "platform/folder_changes.h"
#include "watch/file_decision.h"
#include "watch/folder_scanner.h"
#include "watch/watch_loop.h"

namespace zaltrin::watch {

// What a scan of a known folder leaves the next: when nothing has changed in the folders it listed, the
// next scan need not list them nor look at their files again, only decide anew about the files still
// waiting (new, pending or just changed; handled files stay handled).
struct FolderMemory {
  // The folders the walk listed, each with its mark (platform::FolderChanges) at the last look.
  std::map<std::string, std::optional<uint64_t>> listed;
  std::vector<FileCheck> waiting;
  // Scans in a row that took the shortcut of a folder in which nothing changed.
  size_t quick_scans = 0;
  // The walk listed only folders watched before it, every file's attributes were read and the rows
  // were read: the scan saw everything there was.
  bool complete = false;
  uint64_t rows_generation = 0;  // watched_files_generation() as the rows were read
  // The tree has more folders than marks are left for: it holds none, and every scan lists it whole.
  bool unmarked = false;
  // It was said that the folder shows the storage folder through another path.
  bool storage_seen_said = false;
};

// Shared by the scanners of the configuration's folders, each of which runs on a thread of its own.
struct ScanMemory {
  ScanMemory(WatchConfig watched, size_t max_marks);

  const WatchConfig config;
  const uint64_t configuration;
  platform::FolderChanges changes;  // the folders' marks, within one budget
  // By path and recursive flag, one for each folder of the configuration, made with it; each is used
  // only by the scanner of its path.
  std::map<std::pair<std::string, bool>, FolderMemory> folders;
  // The storage folder was found missing and that was said; cleared once it is back.
  std::atomic<bool> storage_missing_said{false};
};

// The clock the interval between scans is measured on (options.monotonic_ms, else the steady clock).
int64_t monotonic_ms(const WatchOptions& options);

// One scan of a folder path; its faults are logged. Answers when it ended, under which configuration.
ScanEnded scan_path(core::AppHandle& app, ScanMemory& scans, const WatchOptions& options,
                    const std::string& path);

}  // namespace zaltrin::watch
