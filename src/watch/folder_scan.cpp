#include "watch/folder_scan.h"

#include <algorithm>
#include <exception>
#include <expected>
#include <span>
#include <unordered_map>

#include "storage/mark/storage_folder.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/time.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "watch/moved_archive.h"
#include "watch/scan_import.h"
#include "watch/walk.h"
#include "watch/watched_files.h"
#include "worker/import/import.h"
#include "worker/queue/job_state.h"
#include "worker/removal/source_removal.h"

namespace zaltrin::watch {
namespace {

spdlog::logger& watch_log() {
  return util::logger("watch");
}

int64_t wall_ms(const WatchOptions& options) {
  return options.now_ms ? options.now_ms() : util::now_ms();
}

// Each configuration's memory has a number of its own, which the scans that ended under it carry.
std::atomic<uint64_t> configurations{0};

// One scan of a watched folder path (of every folder of the configuration with that path, in order).
class Scan {
 public:
  Scan(core::AppHandle& app, ScanMemory& memory, const WatchOptions& options)
      : app_(app),
        state_(app.state()),
        config_(memory.config),
        options_(options),
        memory_(memory),
        store_(worker::storage_folder_as_known(app.state(), memory.config.storage_dir)) {}

  void run(const std::string& path) {
    if (store_.is_itself()) memory_.storage_missing_said = false;
    // The archive moved here: the storage setting names this folder now, and the scan under the new
    // configuration finds it the storage folder.
    if (!store_.blank() && !store_.is_itself() && follow_moved_archive_into(app_, config_.storage_dir, path))
      return;
    size_t added = 0;
    for (const auto& folder : config_.folders) {
      if (folder.path != path) continue;
      auto imported = scan_folder(folder);
      remove_sources();
      if (imported)
        added += *imported;
      else
        watch_log().warn("{}: {}", folder.path, imported.error());
    }
    if (added > 0) worker::emit_queue_changed(app_);
  }

 private:
  // The number of files imported from the folder, or why the folder was passed over.
  std::expected<size_t, std::string> scan_folder(const storage::WatchFolder& folder) {
    FolderMemory& remembered = memory_.folders.at({folder.path, folder.recursive});
    // Looked at before the walk: the changes up to now are this scan's to see, the later ones the next's.
    const bool unchanged = look_again(folder, remembered);
    const bool was_complete = std::exchange(remembered.complete, false);
    // Every so often the folder's files are looked at in full all the same: a change that reaches no mark
    // (a write through a hard link kept in another folder, or through a shared memory map, to a file
    // handled before) is seen that late at the latest.
    const size_t quick_scans = std::exchange(remembered.quick_scans, 0);
    const bool quick_scan_due = quick_scans + 1 < SCANS_PER_FULL_LOOK;
    if (unchanged && was_complete && quick_scan_due && !removes_sources(folder) &&
        remembered.rows_generation == watched_files_generation()) {
      ZTRY(stored_recursive, folder_recursive(folder));
      if (stored_recursive == folder.recursive) {
        // Nothing changed in the folders, so no file came or went; the waiting files are looked at all
        // the same.
        bool saw_all = true;
        auto waiting = look_at_waiting(std::exchange(remembered.waiting, {}), saw_all);
        const size_t imported = settle(folder, std::move(waiting), remembered);
        remembered.complete = saw_all;
        remembered.quick_scans = quick_scans + 1;
        return imported;
      }
    }

    std::vector<std::string> paths;
    std::vector<std::string> listed;
    if (!collect_audio_files(folder.path, folder.recursive, 0, paths, &listed)) {
      return std::unexpected(FOLDER_NOT_READABLE);
    }
    const bool listed_watched = watch_listed(folder, remembered, listed);
    ZTRY(stored_recursive, folder_recursive(folder));
    if (stored_recursive != folder.recursive) {
      std::vector<ScanFile> files;
      for (auto& path : paths) {
        ScanFile file = scan_file(std::move(path));
        if (!in_storage(file, folder, remembered)) files.push_back(std::move(file));
      }
      ZCHECK(take_folder_baseline(folder, files));
      remembered.waiting.clear();
      return 0;
    }
    bool saw_all = listed_watched;
    const size_t imported = scan_known_folder(folder, paths, remembered, saw_all);
    remembered.complete = saw_all;
    return imported;
  }

  // Takes the marks of the folders the last walk listed (of the folder itself before its first walk):
  // true when every one is watched and unchanged since the last look.
  bool look_again(const storage::WatchFolder& folder, FolderMemory& remembered) {
    if (remembered.unmarked) return false;
    if (remembered.listed.empty()) remembered.listed[folder.path] = std::nullopt;
    std::vector<std::string> paths;
    for (const auto& [path, mark] : remembered.listed) paths.push_back(path);
    const auto marks = memory_.changes.marks(paths);
    bool unchanged = true;
    bool out_of_marks = false;
    auto answer = marks.begin();
    for (auto& [path, mark] : remembered.listed) {
      const auto now = kept_mark(*answer++, out_of_marks);
      unchanged = unchanged && now && now == mark;
      mark = now;
    }
    if (out_of_marks) give_up_marks(folder, remembered);
    return unchanged;
  }

  // Keeps the marks of the folders the walk listed that were watched before it, watches the others
  // from now on and stops watching those it no longer listed. True when every folder it listed was
  // watched before: a folder first found by this walk is watched from now on, so only the next walk is
  // sure to see what it holds.
  bool watch_listed(const storage::WatchFolder& folder, FolderMemory& remembered,
                    const std::vector<std::string>& listed) {
    if (remembered.unmarked) return false;
    auto looked = std::exchange(remembered.listed, {});
    std::vector<std::string> first_listed;
    for (const auto& path : listed) {
      if (auto seen = looked.extract(path); !seen.empty())
        remembered.listed.insert(std::move(seen));
      else
        first_listed.push_back(path);
    }
    bool out_of_marks = false;
    const auto marks = memory_.changes.marks(first_listed);
    for (size_t at = 0; at < first_listed.size(); ++at)
      remembered.listed[first_listed[at]] = kept_mark(marks[at], out_of_marks);
    for (const auto& [path, mark] : looked) memory_.changes.forget(path);
    if (out_of_marks) give_up_marks(folder, remembered);
    return first_listed.empty();
  }

  // A folder's mark as FolderChanges answered it; none when it is not watched. `out_of_marks` turns true
  // when none was left for it.
  static std::optional<uint64_t> kept_mark(const std::expected<uint64_t, platform::Unwatched>& mark,
                                           bool& out_of_marks) {
    if (mark) return *mark;
    if (mark.error() == platform::Unwatched::OutOfMarks) out_of_marks = true;
    return std::nullopt;
  }

  // A tree with a folder that no mark is left for is listed whole at every scan, so the marks of its
  // other folders would tell nothing: it gives them back for other trees (and other programs).
  void give_up_marks(const storage::WatchFolder& folder, FolderMemory& remembered) {
    for (const auto& [path, mark] : remembered.listed) memory_.changes.forget(path);
    remembered.listed.clear();
    remembered.unmarked = true;
    watch_log().warn("{}: {}", folder.path, TOO_MANY_FOLDERS);
  }

  // The waiting files of a folder in which nothing changed, with their size and last-write time read
  // again: a write through a hard link kept in another folder, or through a shared memory map, reaches
  // no mark. `saw_all` turns false when a file cannot be read or is empty now; the next scan then
  // lists the folder again.
  std::vector<FileCheck> look_at_waiting(std::vector<FileCheck> waiting, bool& saw_all) {
    std::vector<FileCheck> checks;
    for (auto& check : waiting) {
      const auto info = file_info(check.file.path);
      if (!info) warn_file(check, util::os_error_text(info.error()));
      if (!info || info->size == 0) {
        saw_all = false;
        continue;
      }
      check.info = *info;
      check.now = wall_ms(options_);
      checks.push_back(std::move(check));
    }
    return checks;
  }

  // The recursive flag of the folder's last baseline; none when it has had none.
  std::expected<std::optional<bool>, std::string> folder_recursive(const storage::WatchFolder& folder) {
    auto db = state_.db.lock();
    if (!db) return std::unexpected(util::poisoned_lock_error());
    auto stored = watched_folder_recursive(**db, folder.path);
    if (!stored) return std::unexpected(storage::db_error_text(stored.error()));
    return *stored;
  }

  // The storage folder may lie inside a watched folder, or be one seen through another path: its copies are
  // not new recordings. The second is said once for the folder.
  bool in_storage(const ScanFile& file, const storage::WatchFolder& folder, FolderMemory& remembered) const {
    const storage::Place place = store_.place_of(file.path);
    if (place == storage::Place::SeenElsewhere && !std::exchange(remembered.storage_seen_said, true))
      watch_log().warn("{}: {}", util::utf8_lossy(folder.path), WATCHED_FOLDER_IS_STORAGE);
    return place != storage::Place::Outside;
  }

  // The files present now are handled; only files that arrive later are imported.
  std::expected<void, std::string> take_folder_baseline(const storage::WatchFolder& folder,
                                                        const std::vector<ScanFile>& files) {
    const int64_t now = wall_ms(options_);
    std::vector<FileStamp> stamps;
    for (const auto& file : files) {
      if (auto info = file_info(file.path)) stamps.push_back({file.path, info->size, info->mtime});
    }
    auto db = state_.db.lock();
    if (!db) return std::unexpected(util::poisoned_lock_error());
    auto taken = take_baseline(**db, folder.path, folder.recursive, stamps, now);
    if (!taken) return std::unexpected(storage::db_error_text(taken.error()));
    return {};
  }

  // The rows of the folder's files before the scan, and watched_files_generation() as they were read;
  // none when they cannot be read (the decision of each file then meets the fault and says so).
  std::optional<std::unordered_map<std::string, WatchedFile>> stored_rows(const storage::WatchFolder& folder,
                                                                          uint64_t& generation) {
    auto db = state_.db.lock();
    if (!db) return std::nullopt;
    generation = watched_files_generation();
    auto rows = watched_files_under(**db, join_path(folder.path, ""));
    if (!rows) return std::nullopt;
    return std::move(*rows);
  }

  // A file whose row says it is handled and unchanged needs nothing, or in a folder that deletes its
  // sources the source removal; the others are decided against their rows a batch at a time, then the
  // stable ones imported. Answers the number of files imported; `saw_all` turns false when a file's
  // attributes or the rows could not be read.
  size_t scan_known_folder(const storage::WatchFolder& folder, std::vector<std::string>& paths,
                           FolderMemory& remembered, bool& saw_all) {
    remembered.waiting.clear();  // this scan looks at every file again
    const auto rows = stored_rows(folder, remembered.rows_generation);
    if (!rows) saw_all = false;
    std::vector<FileCheck> checks;
    for (auto& path : paths) {
      ScanFile file = scan_file(std::move(path));
      const auto info = file_info(file.path);
      const WatchedFile* handled =
          info && info->size > 0 && rows ? handled_row(*rows, file.path, *info) : nullptr;
      if ((handled && !removes_sources(folder)) || in_storage(file, folder, remembered)) continue;
      if (!info) {
        watch_log().warn("{}: {}", file.text, util::os_error_text(info.error()));
        saw_all = false;
      } else if (handled) {
        remove_source(file, handled->copy_path);
      } else if (info->size > 0) {
        checks.push_back({std::move(file), *info, wall_ms(options_)});
      }
    }
    return settle(folder, std::move(checks), remembered);
  }

  // Decides about the files a batch at a time, then imports the stable ones a batch at a time; the files
  // still pending after that wait in `remembered` for the next scan. Answers the number imported.
  size_t settle(const storage::WatchFolder& folder, std::vector<FileCheck> checks, FolderMemory& remembered) {
    std::vector<FileCheck> stable;
    std::vector<FileCheck>& waiting = remembered.waiting;
    for (size_t at = 0; at < checks.size(); at += FILES_PER_BATCH)
      decide(folder, batch_at(checks, at), stable, waiting);
    size_t imported = 0;
    for (size_t at = 0; at < stable.size(); at += FILES_PER_BATCH)
      imported +=
          import_stable_files(app_, config_, memory_.storage_missing_said, batch_at(stable, at), waiting);
    return imported;
  }

  static bool removes_sources(const storage::WatchFolder& folder) {
    return folder.copy_to_work && folder.delete_source;
  }

  // The row of a file that is handled and unchanged since; none for any other.
  static const WatchedFile* handled_row(const std::unordered_map<std::string, WatchedFile>& rows,
                                        const std::string& text, const FileInfo& info) {
    const auto row = rows.find(text);
    if (row == rows.end() || !row->second.added_at || row->second.size != info.size ||
        row->second.mtime != info.mtime)
      return nullptr;
    return &row->second;
  }

  // The decisions of a batch of files in one transaction: the files to import go into `stable`, those
  // still pending (or not decided for a fault) into `waiting`.
  void decide(const storage::WatchFolder& folder, std::span<const FileCheck> batch,
              std::vector<FileCheck>& stable, std::vector<FileCheck>& waiting) {
    std::vector<std::pair<const FileCheck*, Decision>> actions;
    auto wait_all = [&](const std::string& text) {
      for (const auto& check : batch) {
        warn_file(check, text);
        waiting.push_back(check);
      }
    };
    {
      auto db = state_.db.lock();
      if (!db) return wait_all(util::POISONED_LOCK);
      auto transaction = storage::Transaction::begin(**db);
      if (!transaction) return wait_all(storage::db_error_text(transaction.error()));
      for (const auto& check : batch) {
        auto decided = decide_file(**db, check.file, check.info, check.now, options_.stability_window_ms);
        if (decided) {
          actions.emplace_back(&check, std::move(*decided));
        } else {
          warn_file(check, storage::db_error_text(decided.error()));
          actions.emplace_back(&check, Decision{FileAction::Wait});
        }
      }
      if (auto committed = transaction->commit(); !committed)
        return wait_all(storage::db_error_text(committed.error()));
    }
    for (const auto& [check, decision] : actions) {
      switch (decision.action) {
        case FileAction::Wait:
          waiting.push_back(*check);
          break;
        case FileAction::Import:
          stable.push_back(*check);
          break;
        case FileAction::Accepted:
          break;
        case FileAction::RemoveSource:
          if (removes_sources(folder)) remove_source(check->file, decision.copy_path);
          break;
      }
    }
  }

  // Deletes a handled source whose own copy, which this folder's import made (or found holding its bytes),
  // still stands as the copy of it: the import's own deletion may have failed. A file of another name or of
  // other bytes in the storage folder is never taken for the copy, and neither is one met only by its name
  // and size: recorders reuse names.
  void remove_source(const ScanFile& file, const std::optional<std::string>& copy_path) {
    if (copy_path && !store_.blank()) to_remove_.push_back({file.path, *copy_path});
  }

  // The sources of a folder's scan that may go, removed together (worker/removal/source_removal.h, which says
  // what became of each).
  void remove_sources() {
    if (!to_remove_.empty()) (void)worker::remove_copied_sources(state_, to_remove_);
    to_remove_.clear();
  }

  core::AppHandle& app_;
  core::AppState& state_;
  const WatchConfig& config_;
  const WatchOptions& options_;
  ScanMemory& memory_;
  const storage::StorageFolder store_;
  std::vector<worker::CopiedSource> to_remove_;
};

}  // namespace

ScanMemory::ScanMemory(WatchConfig watched, size_t max_marks)
    : config(std::move(watched)), configuration(++configurations), changes(max_marks) {
  for (const auto& folder : config.folders) folders.try_emplace({folder.path, folder.recursive});
}

int64_t monotonic_ms(const WatchOptions& options) {
  if (options.monotonic_ms) return options.monotonic_ms();
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
}

ScanEnded scan_path(core::AppHandle& app, ScanMemory& scans, const WatchOptions& options,
                    const std::string& path) {
  try {
    Scan(app, scans, options).run(path);
  } catch (const std::exception& error) {
    // Failures are values here; this only keeps a fault from ending the scanner.
    watch_log().warn("scan ended early: {}", error.what());
  }
  return {scans.configuration, monotonic_ms(options)};
}

}  // namespace zaltrin::watch
