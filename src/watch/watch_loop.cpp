#include "watch/watch_loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <expected>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>

#include "platform/folder_changes.h"
#include "storage/settings_store.h"
#include "storage/storage_folder.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/time.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "watch/walk.h"
#include "watch/watched_files.h"
#include "worker/import.h"
#include "worker/job_state.h"
#include "worker/source_removal.h"

namespace zaltrin::watch {
namespace {

spdlog::logger& watch_log() {
  return util::logger("watch");
}

int64_t wall_ms(const WatchOptions& options) {
  return options.now_ms ? options.now_ms() : util::now_ms();
}

int64_t monotonic_ms(const WatchOptions& options) {
  if (options.monotonic_ms) return options.monotonic_ms();
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
}

// A file as the walk found it: its bytes for the file system, the import and the rows (two names that are
// not UTF-8 may read alike and still be two files), its text for the log.
struct ScanFile {
  std::string path;
  std::string text;
};

struct FileInfo {
  int64_t size = 0;
  int64_t mtime = 0;  // Unix milliseconds, 0 before 1970
};

// Size and last-write time, links followed; the system's error number on failure.
std::expected<FileInfo, int> file_info(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno);
  const int64_t mtime = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return FileInfo{static_cast<int64_t>(info.st_size), std::max<int64_t>(mtime, 0)};
}

// The stored decision about one file of a known folder.
enum class FileAction {
  Wait,          // new, changed or still settling: pending
  Import,        // stable and no job has it
  Accepted,      // stable and a job already has it: handled now
  RemoveSource,  // handled before
};

struct Decision {
  FileAction action = FileAction::Wait;
  std::optional<std::string> copy_path;  // of a handled file: the copy its import made
};

// The row of a file. A name that is not UTF-8 was once recorded by its text: such a row, handled and
// matching the file, is taken over under the name's bytes, so that the file is not taken for a new one.
storage::DbResult<std::optional<WatchedFile>> stored_row(storage::Database& db, const ScanFile& file,
                                                         const FileInfo& info) {
  ZTRY(row, watched_file(db, file.path));
  if (row || file.text == file.path) return row;
  ZTRY(by_text, watched_file(db, file.text));
  if (!by_text || !by_text->added_at || by_text->size != info.size || by_text->mtime != info.mtime)
    return std::nullopt;
  ZCHECK(mark_watched_file_pending(db, file.path, info.size, info.mtime, by_text->seen_at));
  ZCHECK(mark_watched_file_added(db, file.path, *by_text->added_at, by_text->copy_path));
  return by_text;
}

storage::DbResult<Decision> decide_file(storage::Database& db, const ScanFile& file, const FileInfo& info,
                                        int64_t now, int64_t stability_window_ms) {
  ZTRY(row, stored_row(db, file, info));
  if (!row || row->size != info.size || row->mtime != info.mtime) {
    ZCHECK(mark_watched_file_pending(db, file.path, info.size, info.mtime, now));
    return Decision{FileAction::Wait};
  }
  if (row->added_at) return Decision{FileAction::RemoveSource, std::move(row->copy_path)};
  if (now - row->seen_at < stability_window_ms) return Decision{FileAction::Wait};  // still settling
  ZTRY(has_job, worker::count_jobs_with_source(db, file.path));
  if (has_job) {
    ZCHECK(mark_watched_file_added(db, file.path, now, std::nullopt));
    return Decision{FileAction::Accepted};
  }
  return Decision{FileAction::Import};
}

// How many files are decided, or marked after their imports, in one transaction: the db lock is held
// for one batch at a time, and a crash between the imports of a batch and their marks leaves at most
// that many imported files pending.
constexpr size_t FILES_PER_BATCH = 64;

// A file of a known folder that its row decides about, as the scan found it.
struct FileCheck {
  ScanFile file;
  FileInfo info;
  int64_t now = 0;  // when it was looked at, Unix milliseconds
};

// The batch of `files` that begins at `at`.
std::span<const FileCheck> batch_at(const std::vector<FileCheck>& files, size_t at) {
  return std::span(files).subspan(at, std::min(FILES_PER_BATCH, files.size() - at));
}

void warn_file(const FileCheck& check, std::string_view text) {
  watch_log().warn("{}: {}", check.file.text, text);
}

// The warnings of the files that a watched folder's import skips again and again (a read-only storage
// folder, a recording too long to take): the copy's failure and "skipped" are said once for as long as the
// reason, the failure and the file stay the same, and the repeats are counted and said once that ends, so
// that a few such files do not push the rest of the log out.
class SkipWarnings {
 public:
  void skipped(const std::string& path, const std::string& text, const FileInfo& info,
               const worker::SkippedFile& skip) {
    State state{skip.name, skip.reason, skip.detail, info.size, info.mtime};
    std::lock_guard lock(mutex_);
    if (said_.size() >= MAX_REMEMBERED && !said_.contains(path)) said_.clear();  // one more line each
    auto [at, first] = said_.try_emplace(path, state);
    if (!first && at->second.same_as(state)) {
      ++at->second.repeats;
      return;
    }
    if (!first) say_repeats(at->second);
    at->second = std::move(state);
    if (skip.detail) util::logger("copy").warn("{}: {}", text, *skip.detail);
    watch_log().warn("skipped {}: {}", skip.name, skip.reason);
  }

  void ended(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto at = said_.find(path);
    if (at == said_.end()) return;
    say_repeats(at->second);
    said_.erase(at);
  }

 private:
  struct State {
    std::string name;
    std::string reason;
    std::optional<std::string> detail;
    int64_t size = 0;
    int64_t mtime = 0;
    uint64_t repeats = 0;
    bool same_as(const State& other) const {
      return reason == other.reason && detail == other.detail && size == other.size && mtime == other.mtime;
    }
  };
  static void say_repeats(const State& state) {
    if (state.repeats > 0)
      watch_log().warn("skipped {}: {} (repeats: {})", state.name, state.reason, state.repeats);
  }
  static constexpr size_t MAX_REMEMBERED = 4096;
  std::mutex mutex_;
  std::unordered_map<std::string, State> said_;
};

SkipWarnings& skip_warnings() {
  static SkipWarnings warnings;
  return warnings;
}

// What the import of a stable file came to, and whether that could be recorded.
struct ImportOutcome {
  const FileCheck* check;
  bool added = false;                    // imported: a job has its recording now
  bool new_job = false;                  // by a job this import added
  std::optional<std::string> copy_path;  // the copy the import made of it
  bool recorded = false;
};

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

// Each configuration's memory has a number of its own, which the scans that ended under it carry.
std::atomic<uint64_t> configurations{0};

}  // namespace

// Shared by the scanners of the configuration's folders, each of which runs on a thread of its own.
struct ScanMemory {
  ScanMemory(WatchConfig watched, size_t max_marks)
      : config(std::move(watched)), configuration(++configurations), changes(max_marks) {
    for (const auto& folder : config.folders) folders.try_emplace({folder.path, folder.recursive});
  }

  const WatchConfig config;
  const uint64_t configuration;
  platform::FolderChanges changes;  // the folders' marks, within one budget
  // By path and recursive flag, one for each folder of the configuration, made with it; each is used
  // only by the scanner of its path.
  std::map<std::pair<std::string, bool>, FolderMemory> folders;
  // The storage folder was found missing and that was said; cleared once it is back.
  std::atomic<bool> storage_missing_said{false};
};

namespace {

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

  static ScanFile scan_file(std::string path) {
    std::string text = util::utf8_lossy(path);
    return {std::move(path), std::move(text)};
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
      imported += import(batch_at(stable, at), waiting);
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

  // Imports the stable files of a batch in one import, then records in one transaction each file's
  // outcome: added, or pending with its window restarted when the import added nothing for it. When the
  // import fails part way, the files it added are recorded and the others stay pending as they were.
  // Answers how many became jobs; the others go into `waiting`.
  size_t import(std::span<const FileCheck> batch, std::vector<FileCheck>& waiting) {
    std::vector<std::string> paths;
    for (const auto& check : batch) paths.push_back(check.file.path);
    worker::ImportResult result;
    const auto imported = worker::import_paths_into(app_, paths, result, worker::ImportOrigin::WatchedFolder);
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
    const bool recorded = record(outcomes);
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
    if (result.storage_away) say_storage_away(*result.storage_away);
    if (count > 0 && config_.auto_start) start_whole_queue();
    return count;
  }

  // Marks each file added, or pending with its window restarted, in one transaction; false when none
  // could be recorded.
  bool record(std::vector<ImportOutcome>& outcomes) {
    if (outcomes.empty()) return true;
    auto db = state_.db.lock();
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
      auto stored = outcome.added
                        ? mark_watched_file_added(**db, check.file.path, check.now, outcome.copy_path)
                        : mark_watched_file_pending(**db, check.file.path, check.info.size, check.info.mtime,
                                                    check.now);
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
  void say_storage_away(storage::CopyFailure why) {
    if (memory_.storage_missing_said.exchange(true)) return;
    watch_log().warn(
        "{}: {}", config_.storage_dir,
        why == storage::CopyFailure::NotStorageFolder ? STORAGE_FOLDER_NOT_ITSELF : STORAGE_FOLDER_MISSING);
  }

  void start_whole_queue() {
    if (auto run_list = state_.run_list.lock()) **run_list = std::nullopt;
    state_.queue_running = true;
    worker::emit_queue_changed(app_);
  }

  // Deletes a handled source whose own copy, which this folder's import made (or found holding its bytes),
  // still stands as the copy of it: the import's own deletion may have failed. A file of another name or of
  // other bytes in the storage folder is never taken for the copy, and neither is one met only by its name
  // and size: recorders reuse names.
  void remove_source(const ScanFile& file, const std::optional<std::string>& copy_path) {
    if (copy_path && !store_.blank()) to_remove_.push_back({file.path, *copy_path});
  }

  // The sources of a folder's scan that may go, removed together (worker/source_removal.h, which says what
  // became of each).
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

// One scan of a folder path on its scanner's thread; its faults are logged.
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
