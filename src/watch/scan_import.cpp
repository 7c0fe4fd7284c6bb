#include "watch/scan_import.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "util/guarded.h"
#include "util/log.h"
#include "watch/skip_warnings.h"
#include "watch/watched_files.h"
#include "worker/import/import.h"
#include "worker/queue/job_state.h"

namespace zaltrin::watch {
namespace {

spdlog::logger& watch_log() {
  return util::logger("watch");
}

// What the import of a stable file came to, and whether that could be recorded.
struct ImportOutcome {
  const FileCheck* check;
  bool added = false;                    // imported: a job has its recording now
  bool new_job = false;                  // by a job this import added
  std::optional<std::string> copy_path;  // the copy the import made of it
  bool recorded = false;
};

// Marks each file added, or pending with its window restarted, in one transaction; false when none
// could be recorded.
bool record(core::AppState& state, std::vector<ImportOutcome>& outcomes) {
  if (outcomes.empty()) return true;
  auto db = state.db.lock();
  if (!db) {
    for (const auto& outcome : outcomes) warn_file(*outcome.check, util::POISONED_LOCK);
    return false;
  }
  auto transaction = storage::Transaction::begin(**db);
  if (!transaction) {
    for (const auto& outcome : outcomes)
      warn_file(*outcome.check, storage::db_error_text(transaction.error()));
    return false;
  }
  for (auto& outcome : outcomes) {
    const FileCheck& check = *outcome.check;
    auto stored = outcome.added ? mark_watched_file_added(**db, check.file.path, check.now, outcome.copy_path)
                                : mark_watched_file_pending(**db, check.file.path, check.info.size,
                                                            check.info.mtime, check.now);
    outcome.recorded = stored.has_value();
    if (!stored) warn_file(check, storage::db_error_text(stored.error()));
  }
  if (auto committed = transaction->commit(); !committed) {
    for (auto& outcome : outcomes) {
      outcome.recorded = false;
      warn_file(*outcome.check, storage::db_error_text(committed.error()));
    }
    return false;
  }
  return true;
}

// The warnings of the files the import skipped, each once for as long as it stays skipped alike; a file
// that the import took or left waiting ends its state.
void say_skipped(std::span<const FileCheck> batch, const worker::ImportResult& result) {
  std::unordered_map<std::string, const worker::SkippedFile*> skipped;  // by source path
  for (const auto& file : result.skipped) skipped.emplace(file.path, &file);
  for (const auto& check : batch) {
    const auto found = skipped.find(check.file.path);
    if (found == skipped.end())
      skip_warnings().ended(check.file.path);
    else
      skip_warnings().skipped(check.file.path, check.file.text, check.info, *found->second);
  }
}

// Said once while the storage folder stays away; its recordings wait for it, pending.
void say_storage_away(const WatchConfig& config, std::atomic<bool>& storage_missing_said,
                      storage::CopyFailure why) {
  if (storage_missing_said.exchange(true)) return;
  watch_log().warn(
      "{}: {}", config.storage_dir,
      why == storage::CopyFailure::NotStorageFolder ? STORAGE_FOLDER_NOT_ITSELF : STORAGE_FOLDER_MISSING);
}

void start_whole_queue(core::AppHandle& app) {
  core::AppState& state = app.state();
  if (auto run_list = state.run_list.lock()) **run_list = std::nullopt;
  state.queue_running = true;
  worker::emit_queue_changed(app);
}

}  // namespace

size_t import_stable_files(core::AppHandle& app, const WatchConfig& config,
                           std::atomic<bool>& storage_missing_said, std::span<const FileCheck> batch,
                           std::vector<FileCheck>& waiting) {
  std::vector<std::string> paths;
  for (const auto& check : batch) paths.push_back(check.file.path);
  worker::ImportResult result;
  const auto imported = worker::import_paths_into(app, paths, result, worker::ImportOrigin::WatchedFolder);
  std::unordered_map<std::string, const worker::AddedFile*> added;  // by source
  for (const auto& file : result.added_files) added.emplace(file.source, &file);
  std::vector<ImportOutcome> outcomes;
  for (const auto& check : batch) {
    const auto found = added.find(check.file.path);
    if (found != added.end()) {
      const std::string& job_path = found->second->job_path;
      outcomes.push_back({&check, true, found->second->new_job,
                          job_path != check.file.path ? std::optional(job_path) : std::nullopt});
    } else if (imported) {
      outcomes.push_back({&check, false});
    } else {
      warn_file(check, imported.error());
      waiting.push_back(check);
    }
  }
  const bool recorded = record(app.state(), outcomes);
  size_t count = 0;
  for (const auto& outcome : outcomes) {
    if (!outcome.recorded || !outcome.added) {
      waiting.push_back(*outcome.check);
      continue;
    }
    if (!outcome.new_job) continue;
    watch_log().info("added {}", outcome.check->file.text);
    ++count;
  }
  if (!recorded) return 0;
  say_skipped(batch, result);
  if (result.storage_away) say_storage_away(config, storage_missing_said, *result.storage_away);
  if (count > 0 && config.auto_start) start_whole_queue(app);
  return count;
}

}  // namespace zaltrin::watch
