#include "worker/import/import.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/waveform.h"
#include "storage/copies/copy_to_storage.h"
#include "storage/files/long_path.h"
#include "storage/mark/copy_digest.h"
#include "storage/mark/storage_folder.h"
#include "storage/mark/storage_mark.h"
#include "storage/settings/settings_store.h"
#include "summarize/presets.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/threads.h"
#include "util/time.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "util/uuid.h"
#include "worker/import/recorded_at.h"
#include "worker/queue/job_state.h"
#include "worker/queue/queue_commands.h"
#include "worker/removal/source_jobs.h"
#include "worker/removal/source_removal.h"

namespace zaltrin::worker {
namespace fs = std::filesystem;
namespace {

constexpr const char* COUNT_SQL = "SELECT COUNT(*) FROM jobs WHERE source_path = ?1";
constexpr const char* INSERT_SQL =
    "INSERT INTO jobs (id, source_path, size_bytes, status, created_at, duration_ms, sample_rate, channels, "
    "bits_per_sample, preset_id, recorded_at, source_inode, source_name, sample_digest)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";

struct PlanEntry {
  std::string path;
  std::optional<std::string> destination;  // the storage folder to copy into
  bool delete_source = false;
};

struct FileFormat {
  std::optional<int64_t> duration_ms;
  std::optional<uint32_t> sample_rate;
  std::optional<uint32_t> channels;
  std::optional<uint32_t> bits_per_sample;
};

// A path that already has a job, as the text the import goes by.
std::expected<bool, std::string> has_job(storage::Database& db, const std::string& path) {
  auto found = has_job_with_source(db, path);
  if (!found) return std::unexpected(storage::db_error_text(found.error()));
  return *found;
}

PlanEntry copy_decision(const std::string& path, const storage::StorageFolder& store,
                        const storage::Settings& settings) {
  PlanEntry entry{path, std::nullopt, false};
  if (store.blank() || store.contains(path)) return entry;
  const storage::WatchFolder* best = nullptr;
  for (const auto& folder : settings.watch_folders) {
    if (!folder.copy_to_work || !storage::is_inside_folder(path, folder.path)) continue;
    if (best == nullptr || folder.path.size() >= best->path.size()) best = &folder;
  }
  if (best != nullptr) {
    entry.destination = store.path();
    entry.delete_source = best->delete_source;
  } else if (settings.copy_manual) {
    entry.destination = store.path();
  }
  return entry;
}

std::string_view skip_reason_for_copy_error(const storage::CopyError& error) {
  switch (error.kind) {
    case storage::CopyFailure::NoSpace:
      return SKIP_NO_SPACE;
    case storage::CopyFailure::NameTooLong:
      return SKIP_LONG_PATH;
    case storage::CopyFailure::NotAFile:
      return SKIP_NOT_A_FILE;
    default:
      return SKIP_COPY_FAILED;
  }
}

// Something stands under the path that is neither a regular file nor a link to one. A path where nothing
// stands is not such a thing: it becomes a job of its own, which fails when it runs.
bool is_other_than_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

uint64_t file_size(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

// Reads the container's track description; decodes nothing. A file that cannot be read as audio gives
// an empty format, not an error.
FileFormat probe_format(const std::string& path) {
  auto reader = audio::open_audio(path);
  if (!reader) return {};
  const audio::TrackParams* track = reader->default_track();
  if (track == nullptr) return {};
  return FileFormat{probe_duration_ms(*track), track->sample_rate, track->channels, track->bits_per_sample};
}

// ---- the steps of one import --------------------------------------------------------------------

struct ImportPlan {
  storage::Settings settings;
  std::optional<std::string> preset_id;  // the summary preset of new jobs
  storage::JobRecognition recognition;   // the new jobs' own
  storage::KnownStorageFolder storage;   // what the database knows of the storage folder
  std::vector<PlanEntry> entries;
};

enum class ImportStep { Next, Canceled };

// The audio files the paths stand for, in byte order without repeats.
std::vector<std::string> expanded_files(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const auto& path : paths) expand_audio_paths(path, files);
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

// The settings, the preset of new jobs and the files that have no job yet, each with its copy decision
// (made once the database is free: it looks at folders on disk). copy_by_hand, when given, stands for the
// setting copy_manual in this import.
std::expected<ImportPlan, std::string> plan_import(core::AppHandle& app,
                                                   const std::vector<std::string>& files,
                                                   std::optional<bool> copy_by_hand) {
  ImportPlan plan;
  std::vector<const std::string*> without_job;
  {
    auto db = app.state().db.lock();
    if (!db) return std::unexpected(util::poisoned_lock_error());
    plan.settings = storage::load_settings(**db, app.app_data_dir());
    if (copy_by_hand) plan.settings.copy_manual = *copy_by_hand;
    if (plan.settings.summarize) plan.preset_id = summarize::default_preset_id(**db);
    auto known = storage::known_storage_folder(**db, plan.settings.storage_dir);
    if (!known) return std::unexpected(storage::db_error_text(known.error()));
    plan.storage = std::move(*known);
    for (const auto& path : files) {
      ZTRY(taken, has_job(**db, path));
      if (!taken) without_job.push_back(&path);
    }
  }
  const storage::StorageFolder store(plan.settings.storage_dir, plan.storage.mark);
  for (const std::string* path : without_job)
    plan.entries.push_back(copy_decision(*path, store, plan.settings));
  return plan;
}

// The reason a file is refused by its size or duration; none when it is accepted.
std::optional<std::string_view> limit_reason(uint64_t size_bytes, const FileFormat& format) {
  std::optional<std::string_view> reason;
  if (format.duration_ms && *format.duration_ms > MAX_DURATION_MS) reason = SKIP_TOO_LONG;
  if (size_bytes > MAX_SIZE_BYTES) reason = SKIP_TOO_LARGE;
  return reason;
}

// How many files' rows are written in one transaction, after their copies' names are written to the disk
// together: a crash or a power cut on the way leaves copies without jobs, which the next import of their
// sources finds and takes.
constexpr size_t FILES_PER_TRANSACTION = 64;

// A file whose copy stands (its name perhaps not yet on the disk) and that the limits take, with what its
// job's row needs, read beforehand: no file is looked at under the db lock.
struct ReadyFile {
  const PlanEntry* entry = nullptr;
  storage::StoredCopy job_file;
  uint64_t size_bytes = 0;
  FileFormat format;
  std::optional<int64_t> recorded_at;
  std::optional<int64_t> inode;
  std::optional<int64_t> digest;
  // Its copy's name among those the batch's PendingNames noted, in their order; none when the copy was
  // found made before, or not made.
  std::optional<size_t> pending_name;
  std::string id;
  bool inserted = false;
};

// Inserts the queued job of the file unless a job of its path is there; answers whether it did.
std::expected<bool, std::string> insert_job(storage::Database& db, const ReadyFile& file,
                                            const std::optional<std::string>& preset_id) {
  const std::string& job_path = file.job_file.path;
  ZTRY(taken, has_job(db, job_path));
  if (taken) return false;
  const int64_t created_at = std::max<int64_t>(util::now_ms(), 0);
  const FileFormat& format = file.format;
  auto inserted =
      db.execute(INSERT_SQL, file.id, job_path, static_cast<int64_t>(file.size_bytes), "queued", created_at,
                 format.duration_ms, format.sample_rate, format.channels, format.bits_per_sample, preset_id,
                 file.recorded_at, file.inode, file.job_file.own_name, file.digest);
  if (!inserted) return std::unexpected(storage::db_error_text(inserted.error()));
  return true;
}

// The jobs of the files, in one transaction; `inserted` set on each that got one. All or none.
std::expected<void, std::string> insert_jobs(core::AppState& state, std::span<ReadyFile*> files,
                                             const ImportPlan& plan) {
  if (files.empty()) return {};
  auto db = state.db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  auto transaction = storage::Transaction::begin_writing(**db);
  if (!transaction) return std::unexpected(storage::db_error_text(transaction.error()));
  std::vector<bool> inserted;
  for (ReadyFile* file : files) {
    ZTRY(added, insert_job(**db, *file, plan.preset_id));
    if (added && plan.recognition != storage::JobRecognition{})
      ZCHECK(storage::db_text(storage::store_job_recognition(**db, file->id, plan.recognition)));
    inserted.push_back(added);
  }
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(storage::db_error_text(committed.error()));
  for (size_t at = 0; at < files.size(); ++at) files[at]->inserted = inserted[at];
  return {};
}

void skip(ImportResult& result, const std::string& source, std::string_view reason,
          std::optional<std::string> detail = std::nullopt) {
  result.skipped.push_back({storage::file_name_text(source), std::string(reason), std::move(detail), source});
}

// What became of a file's copy: the path the job will use, or why there is none.
enum class CopyOutcome { Copied, Skipped, Waits, Canceled };

// What the copies of an import may do: a storage folder that was in use is never made again (its drive
// may be away), and the mark of a folder taken for the storage folder is remembered from then on.
storage::CopyRules copy_rules(core::AppHandle& app, const PlanEntry& entry, const ImportPlan& plan,
                              ImportOrigin origin) {
  storage::CopyRules rules;
  // A source that goes once copied must be copied whole as it stands.
  rules.changes = entry.delete_source ? storage::SourceChanges::Refuse : storage::SourceChanges::CopyAsRead;
  const bool may_make = origin == ImportOrigin::Hand && !plan.storage.in_use();
  rules.missing = may_make ? storage::MissingFolder::Create : storage::MissingFolder::Wait;
  rules.mark = plan.storage.mark;
  rules.named = plan.storage.named;
  rules.file_system = plan.storage.file_system;
  // Not remembered, the mark is taken again at the next copy.
  rules.remember_mark = [&app, folder = *entry.destination](const std::string& text,
                                                            const std::optional<std::string>& file_system) {
    std::string why;
    if (auto db = app.state().db.lock()) {
      if (auto remembered = storage::remember_storage_mark(**db, folder, text, file_system); !remembered)
        why = storage::db_error_text(remembered.error());
    } else {
      why = util::POISONED_LOCK;
    }
    if (!why.empty())
      util::logger("copy").warn("{}: its mark is not remembered: {}", util::utf8_lossy(folder), why);
  };
  return rules;
}

// What a failed copy comes to: a cancel ends the import, a storage folder away keeps a watched folder's
// file waiting, and every other failure skips the file.
CopyOutcome copy_failed(const storage::CopyError& error, const std::string& source, ImportOrigin origin,
                        ImportResult& result) {
  const bool by_hand = origin == ImportOrigin::Hand;
  switch (error.kind) {
    case storage::CopyFailure::Canceled:
      return CopyOutcome::Canceled;
    case storage::CopyFailure::NoStorageFolder:
    case storage::CopyFailure::NotStorageFolder:
      if (by_hand) {
        util::logger("copy").warn("{}: {}", util::utf8_lossy(source), error.text);
        skip(result, source,
             error.kind == storage::CopyFailure::NoStorageFolder ? SKIP_STORAGE_MISSING
                                                                 : SKIP_NOT_STORAGE_FOLDER,
             error.text);
        return CopyOutcome::Skipped;
      }
      result.storage_away = error.kind;
      return CopyOutcome::Waits;
    case storage::CopyFailure::SourceChanged:
      util::logger("copy").info("{}: {}", util::utf8_lossy(source), error.text);
      if (!by_hand) return CopyOutcome::Waits;  // copied again once it is quiet
      skip(result, source, SKIP_CHANGED, error.text);
      return CopyOutcome::Skipped;
    default:
      if (by_hand) util::logger("copy").warn("{}: {}", util::utf8_lossy(source), error.text);
      skip(result, source, skip_reason_for_copy_error(error), error.text);
      return CopyOutcome::Skipped;
  }
}

// Copies the entry's file into the storage folder when it is planned, its name left in `pending`;
// `job_file` is the copy, or the file itself when no copy is planned.
CopyOutcome copy_planned(core::AppHandle& app, const PlanEntry& entry, const ImportPlan& plan,
                         ImportOrigin origin, ImportResult& result, storage::PendingNames& pending,
                         storage::StoredCopy& job_file) {
  const std::string& source = entry.path;
  job_file = {source, std::nullopt};
  if (!entry.destination) return CopyOutcome::Copied;
  storage::CopyRules rules = copy_rules(app, entry, plan, origin);
  rules.pending = &pending;
  auto copy =
      storage::copy_into_storage(source, *entry.destination, app.emitter(), app.state().copy_cancel, rules);
  if (!copy) return copy_failed(copy.error(), source, origin, result);
  job_file = std::move(*copy);
  return CopyOutcome::Copied;
}

void taken_as_imported(const PlanEntry& entry, const std::string& job_path, ImportResult& result) {
  result.added_files.push_back({entry.path, job_path, false});
  if (entry.delete_source) result.to_remove.push_back({entry.path, job_path});
}

// One file up to its job's row: copied when planned and held to the limits; it joins `ready` when it may
// become a job. A skipped file goes into the result; a cancel of the copy ends the import.
ImportStep prepare_one(core::AppHandle& app, const PlanEntry& entry, const ImportPlan& plan,
                       ImportOrigin origin, ImportResult& result, storage::PendingNames& pending,
                       std::vector<ReadyFile>& ready) {
  const std::string& source = entry.path;
  if (is_other_than_file(source)) {
    skip(result, source, SKIP_NOT_A_FILE);
    return ImportStep::Next;
  }
  ReadyFile file{&entry};
  const size_t noted = pending.size();
  switch (copy_planned(app, entry, plan, origin, result, pending, file.job_file)) {
    case CopyOutcome::Copied:
      break;
    case CopyOutcome::Canceled:
      return ImportStep::Canceled;
    case CopyOutcome::Skipped:
    case CopyOutcome::Waits:
      return ImportStep::Next;
  }
  if (pending.size() > noted) file.pending_name = noted;

  const std::string& job_path = file.job_file.path;
  file.size_bytes = file_size(job_path);
  file.format = probe_format(job_path);
  if (auto reason = limit_reason(file.size_bytes, file.format)) {
    skip(result, source, *reason);
    return ImportStep::Next;
  }
  file.recorded_at = recording_time_ms(job_path);
  file.inode = job_file_inode(job_path);
  file.digest = storage::sampled_digest_of(job_path);
  file.id = util::uuid_v7();
  ready.push_back(std::move(file));
  return ImportStep::Next;
}

// The ready files become jobs: the copies' names are written to the disk, each folder once, then the rows
// of the files whose copies are there in one transaction; each file is then noted for the removal of its
// source when its watched folder asks for that. A copy already a job's file was imported before (a crash
// came between the job and the watched file's mark): it counts as imported.
std::expected<void, std::string> make_jobs(core::AppState& state, const ImportPlan& plan, ImportOrigin origin,
                                           ImportResult& result, storage::PendingNames& pending,
                                           std::vector<ReadyFile>& ready,
                                           std::vector<audio::WaveformJob>& waveforms) {
  const auto names = pending.flush();
  std::vector<ReadyFile*> placed;
  for (auto& file : ready) {
    if (file.pending_name && !names[*file.pending_name])
      (void)copy_failed(names[*file.pending_name].error(), file.entry->path, origin, result);
    else
      placed.push_back(&file);
  }
  ZCHECK(insert_jobs(state, placed, plan));
  for (const ReadyFile* file : placed) {
    const PlanEntry& entry = *file->entry;
    const std::string& job_path = file->job_file.path;
    if (!file->inserted) {
      if (job_path != entry.path) taken_as_imported(entry, job_path, result);
      continue;
    }
    waveforms.push_back({file->id, job_path});
    ++result.added;
    result.added_files.push_back({entry.path, job_path, true});
    if (entry.delete_source) result.to_remove.push_back({entry.path, job_path});
  }
  ready.clear();
  return {};
}

// The sources of the watched folders that delete them go once their jobs exist, all at once, so that the
// copies' folder is flushed once for all of them.
void remove_sources(core::AppState& state, ImportResult& result) {
  if (result.to_remove.empty()) return;
  (void)remove_copied_sources(state, result.to_remove);  // each outcome is logged where it is decided
  result.to_remove.clear();
}

// The end of an import: copy:done, the waveforms of the new jobs, queue:changed and the automatic start.
void announce_import(core::AppHandle& app, const storage::Settings& settings, const ImportResult& result,
                     std::vector<audio::WaveformJob> waveforms) {
  app.emit("copy:done", nullptr);
  if (!waveforms.empty()) start_waveform_thread(app, std::move(waveforms));
  if (result.added > 0) {
    emit_queue_changed(app);
    auto_start_queue(app, settings, result.added);
  }
}

}  // namespace

std::optional<int64_t> probe_duration_ms(const audio::TrackParams& track) {
  if (!track.frame_count || !track.time_base) return std::nullopt;
  if (track.time_base->numer == 0 || track.time_base->denom == 0) return std::nullopt;
  return audio::track_duration_ms(track);
}

util::Json import_result_to_json(const ImportResult& result) {
  util::Json skipped = util::Json::array();
  for (const auto& file : result.skipped) {
    util::Json item = util::Json::object();
    item["name"] = file.name;
    item["reason"] = file.reason;
    skipped.push_back(std::move(item));
  }
  util::Json json = util::Json::object();
  json["added"] = result.added;
  json["skipped"] = std::move(skipped);
  return json;
}

std::expected<ImportResult, std::string> import_paths(core::AppHandle& app,
                                                      const std::vector<std::string>& paths,
                                                      const HandChoices& choices) {
  ImportResult result;
  ZCHECK(import_paths_into(app, paths, result, ImportOrigin::Hand, choices));
  return result;
}

std::expected<void, std::string> import_paths_into(core::AppHandle& app,
                                                   const std::vector<std::string>& paths,
                                                   ImportResult& result, ImportOrigin origin,
                                                   const HandChoices& choices) {
  ZTRY(plan, plan_import(app, expanded_files(paths), choices.copy));
  plan.recognition = choices.recognition;
  // A cancel sent before this import does not concern it.
  app.state().copy_cancel.store(false);

  std::vector<audio::WaveformJob> waveforms;
  storage::PendingNames pending;
  std::vector<ReadyFile> ready;
  for (size_t at = 0; at < plan.entries.size(); ++at) {
    const ImportStep step = prepare_one(app, plan.entries[at], plan, origin, result, pending, ready);
    const bool last = step == ImportStep::Canceled || at + 1 == plan.entries.size();
    if (!last && ready.size() < FILES_PER_TRANSACTION) continue;
    if (auto made = make_jobs(app.state(), plan, origin, result, pending, ready, waveforms); !made) {
      remove_sources(app.state(), result);
      return std::unexpected(made.error());
    }
    if (step == ImportStep::Canceled) {
      remove_sources(app.state(), result);
      app.emit("copy:done", nullptr);
      auto_start_queue(app, plan.settings, result.added);
      return {};
    }
  }
  remove_sources(app.state(), result);
  announce_import(app, plan.settings, result, std::move(waveforms));
  return {};
}

storage::StorageFolder storage_folder_as_known(core::AppState& state, std::string_view storage_dir) {
  std::optional<std::string> mark;
  if (auto db = state.db.lock()) {
    if (auto known = storage::known_storage_folder(**db, storage_dir)) mark = std::move(known->mark);
  }
  return storage::StorageFolder(storage_dir, std::move(mark));
}

storage::DbResult<bool> has_job_with_source(storage::Database& db, const std::string& path) {
  ZTRY(stmt, db.prepare(COUNT_SQL));
  stmt.bind(1, path);
  ZTRY(row, stmt.step());
  return row && stmt.get_int64(0) > 0;
}

}  // namespace zaltrin::worker
