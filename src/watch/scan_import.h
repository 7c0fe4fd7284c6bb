#pragma once
// The import of a watched folder's stable files, a batch at a time: one import for the batch, then each
// file's outcome recorded in one transaction (added, or pending with its window restarted when the import
// added nothing for it). The files the import skipped are said once for as long as they stay skipped alike
// (skip_warnings.h), a storage folder away once while it stays away, and the whole queue starts when files
// became jobs and the configuration starts it by itself.
#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

#include "core/app_handle.h"
#include "watch/file_decision.h"
#include "watch/watch_loop.h"

namespace zaltrin::watch {

// Imports the stable files of a batch in one import and records each file's outcome. When the import fails
// part way, the files it added are recorded and the others stay pending as they were. Answers how many
// became jobs; the others go into `waiting`. `storage_missing_said` is the scans' mark that the storage
// folder's absence was said (ScanMemory).
size_t import_stable_files(core::AppHandle& app, const WatchConfig& config,
                           std::atomic<bool>& storage_missing_said, std::span<const FileCheck> batch,
                           std::vector<FileCheck>& waiting);

}  // namespace zaltrin::watch
