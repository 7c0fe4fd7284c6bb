#pragma once
// Turning paths chosen by the user (or found in a watched folder) into queued jobs: folders expanded
// into audio files, paths that already have a job dropped, files copied into the storage folder when
// the settings ask for it, each file probed and held to the limits (8 hours, 4 GiB), one row inserted
// per accepted file.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_reader.h"
#include "core/app_handle.h"
#include "storage/copies/copy_to_storage.h"
#include "storage/db/database.h"
#include "storage/mark/storage_folder.h"
#include "storage/settings/job_recognition.h"
#include "util/json_reader.h"
#include "worker/import/audio_paths.h"
#include "worker/import/waveform_threads.h"
#include "worker/removal/source_removal.h"

namespace zaltrin::worker {

inline constexpr int64_t MAX_DURATION_MS = 28'800'000;        // 8 hours
inline constexpr uint64_t MAX_SIZE_BYTES = 4'294'967'296ULL;  // 4 GiB

// Reasons of a skipped file.
inline constexpr std::string_view SKIP_TOO_LONG = "too_long";
inline constexpr std::string_view SKIP_TOO_LARGE = "too_large";
inline constexpr std::string_view SKIP_NO_SPACE = "no_space";
inline constexpr std::string_view SKIP_LONG_PATH = "long_path";
inline constexpr std::string_view SKIP_COPY_FAILED = "copy_failed";
// Something under an audio name that is not a file: a named pipe, a socket, a device. Opening one could
// wait for ever.
inline constexpr std::string_view SKIP_NOT_A_FILE = "not_a_file";
// A recording that changed while it was copied, from a watched folder that deletes its sources: the copy
// would not be the recording as it stands. Added by hand, it is skipped with this reason (add it again
// once it is quiet); a watched folder copies it again at a later scan.
inline constexpr std::string_view SKIP_CHANGED = "changed_while_copied";
// A recording added by hand while the storage folder, which was in use, is not there (its drive away), or
// while the folder standing at its path lacks its mark (a drive's empty mount point, or the storage folder
// that lost its mark: choosing it again in the settings gives it back).
inline constexpr std::string_view SKIP_STORAGE_MISSING = "storage_missing";
inline constexpr std::string_view SKIP_NOT_STORAGE_FOLDER = "not_storage_folder";

struct SkippedFile {
  std::string name;  // file_name_text of the path as it entered the import
  std::string reason;
  // What the copy failed with, for the log of a watched folder's import (which writes it once a state).
  std::optional<std::string> detail;
  std::string path;  // the path as it entered the import
  bool operator==(const SkippedFile&) const = default;
};

// Who asked for an import. The user, by hand: the storage folder is made when missing and every failed
// copy is logged at once. A watched folder: nobody waits for the answer, so a missing storage folder is
// not made (its drive may be unplugged; the files wait, `storage_away`), nor one that is not the storage
// folder (no mark, while the database holds copies there: the files wait too), a recording that changed while
// it was copied waits for a later scan, and the scan logs the failed copies once per state.
enum class ImportOrigin { Hand, WatchedFolder };

// A file that became a job: the path that named it, and the job's path (its copy in the storage folder,
// or the same path when it was not copied). A copy that was already a job's file counts too (the file was
// imported before, and a crash came before that was noted), without a new job.
struct AddedFile {
  std::string source;
  std::string job_path;
  bool new_job = true;
  bool operator==(const AddedFile&) const = default;
};

struct ImportResult {
  uint64_t added = 0;
  std::vector<SkippedFile> skipped;  // in processing order
  std::vector<AddedFile> added_files;
  // A watched folder's file waits because the storage folder is not there (NoStorageFolder) or the folder
  // standing there is not it (NotStorageFolder).
  std::optional<storage::CopyFailure> storage_away;
  // The sources whose watched folders delete them, removed together at the end of the import.
  std::vector<CopiedSource> to_remove;
};

// {"added":N,"skipped":[{"name":..,"reason":..},...]}
util::Json import_result_to_json(const ImportResult& result);

// What an import by hand asks for in place of the settings (a terminal command's options).
struct HandChoices {
  // Whether files from outside the watched folders are copied into the storage folder, in place of the
  // setting copy_manual (--copy, --no-copy).
  std::optional<bool> copy;
  // The recognition of the new jobs (--language, --model); existing jobs keep theirs.
  storage::JobRecognition recognition;
};

// The whole import. Fails with the poisoned-lock text or a database error's text (jobs inserted before
// the error stay). Emits copy:done at the end of every call that gets past planning, queue:changed when
// it added jobs, and starts one waveform thread for the jobs it added.
[[nodiscard]] std::expected<ImportResult, std::string> import_paths(core::AppHandle& app,
                                                                    const std::vector<std::string>& paths,
                                                                    const HandChoices& choices = {});
// The same import into `result`, which keeps what was done also when an error text comes back.
[[nodiscard]] std::expected<void, std::string> import_paths_into(core::AppHandle& app,
                                                                 const std::vector<std::string>& paths,
                                                                 ImportResult& result,
                                                                 ImportOrigin origin = ImportOrigin::Hand,
                                                                 const HandChoices& choices = {});

// The storage folder at that path as the database knows it, with its mark as remembered (a fault of the
// database: as the folder holds it).
[[nodiscard]] storage::StorageFolder storage_folder_as_known(core::AppState& state,
                                                             std::string_view storage_dir);

// Whether a job already has exactly this text as its source path.
[[nodiscard]] storage::DbResult<bool> has_job_with_source(storage::Database& db, const std::string& path);

// The duration the import records for a track: none unless it states both its frame count and a time
// base whose terms are both non-zero.
[[nodiscard]] std::optional<int64_t> probe_duration_ms(const audio::TrackParams& track);

}  // namespace zaltrin::worker
