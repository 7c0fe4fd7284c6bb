#pragma once
// The small operations through which the worker, the pipeline and other subsystems change a job's row
// and tell the front end about it. Database operations take a connection the caller already holds.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "storage/db/database.h"
#include "storage/db/job.h"

namespace zaltrin::worker {

// The bands of a job's progress: recognition runs from 0 to this share, diarization from it to 0.85.
inline constexpr double TRANSCRIBE_PROGRESS_SHARE = 0.7;

// Codes of JobError.
inline constexpr const char* ERR_INTERNAL = "internal";
inline constexpr const char* ERR_AUDIO_FAILED = "audio_failed";
inline constexpr const char* ERR_DISK_FULL = "disk_full";
inline constexpr const char* ERR_FILE_MISSING = "file_missing";
inline constexpr const char* ERR_MODEL_MISSING = "model_missing";
inline constexpr const char* ERR_ASR_FAILED = "asr_failed";

// The failure of one job: stored in error_code and error_message.
struct JobError {
  std::string code;
  std::string message;
  bool operator==(const JobError&) const = default;
};

JobError model_missing_error(std::string message);
JobError internal_error(const storage::DbError& error);
// A JSON reader's error text, already carrying its line and column when it has them.
JobError internal_error(std::string message);
JobError poisoned_lock_job_error();

// The temporary files of one job run: <data>/tmp/<id>.wav and the whisper result <data>/tmp/<id>.json.
struct TempFiles {
  std::filesystem::path wav;
  std::filesystem::path output_base;  // <data>/tmp/<id>; the engine writes <output_base>.json
  bool keep_temp = false;
};

TempFiles temp_files_for(const std::filesystem::path& data_dir, const std::string& job_id);

// Deletes the WAV and the JSON result unless keep_temp is set; missing files are ignored.
void remove_job_temp_files(const TempFiles& files);

inline constexpr std::string_view JOB_BY_ID_TAIL = " FROM jobs WHERE id = ?1";
inline constexpr std::string_view OLDEST_IN_STATUS_TAIL =
    " FROM jobs WHERE status = ?1 ORDER BY created_at LIMIT 1";

// Loads the first job of "SELECT <JOB_COLUMNS><tail>" with ?1 = param: a job, none, or the error.
[[nodiscard]] storage::DbResult<std::optional<storage::Job>> load_job(storage::Database& db,
                                                                      std::string_view tail,
                                                                      std::string_view param);
[[nodiscard]] storage::DbResult<std::optional<storage::Job>> load_job_by_id(storage::Database& db,
                                                                            std::string_view id);

// "done" also stores finished_at.
[[nodiscard]] storage::DbResult<void> set_job_status(storage::Database& db, std::string_view id,
                                                     std::string_view status);
[[nodiscard]] storage::DbResult<void> set_job_progress(storage::Database& db, std::string_view id,
                                                       double progress);
// Answers the time written into stage_started_at (none when the stage is cleared).
[[nodiscard]] storage::DbResult<std::optional<int64_t>> set_job_stage(storage::Database& db,
                                                                      std::string_view id,
                                                                      std::optional<std::string_view> stage);
[[nodiscard]] storage::DbResult<void> set_job_duration(storage::Database& db, std::string_view id,
                                                       int64_t duration_ms);

// A job's transcript that its current run stored: the run, cut short after it (a crash, stop_queue,
// stop_current, quitting, a failure), resumes after it whenever the job is taken up again, by the
// start-up repair, the worker at stop_queue, start_queue, start_job or start_jobs. save_transcript sets
// the mark (transcripts.from_current_run); a fresh run clears it (requeue_job of a done job, for Again,
// and every full run as it starts), so a transcript left from an earlier run is never taken for the
// current run's.
struct CurrentRunTranscript {
  std::string segments_json;
  std::optional<std::string> language;
  std::optional<int64_t> edited_at;  // the job's mark of the user's changes since (jobs.edited_at)
};
// The job's transcript when its current run stored it; none otherwise (no transcript, or an older one).
[[nodiscard]] storage::DbResult<std::optional<CurrentRunTranscript>> load_current_run_transcript(
    storage::Database& db, std::string_view id);
// The job's stored transcript no longer counts as its current run's: the next run recognises again.
[[nodiscard]] storage::DbResult<void> start_fresh_run(storage::Database& db, std::string_view id);
// start_fresh_run when the job is done: its run ended, and the next one runs whole, from the start (its
// partial text, if any, goes).
[[nodiscard]] storage::DbResult<void> start_fresh_run_when_done(storage::Database& db, std::string_view id);

// The start-up repair of rows that an earlier run left "running". A summary on request shows a job as
// running at the stage "summarize" and marks its row with its status and progress before
// (summary_status_before, summary_progress_before), which it clears when it ends and the worker clears
// when it starts a job. So a running row with that mark is a summary on request cut short: it goes back to
// its status and progress before, no stage, its transcript and earlier summary untouched. A row of an
// earlier version, which had no mark, is known as before: at the stage "summarize" with a transcript and a
// finish time or an error, it goes back to "done" (progress 1.0). Every other running row, a job
// interrupted inside its processing, goes back to "queued" with progress 0 and no finish time; when its
// run had stored its transcript, the next run resumes after it (CurrentRunTranscript). One transaction.
[[nodiscard]] storage::DbResult<void> reset_interrupted_jobs(storage::Database& db);

// Sends job:updated with the record, its status, progress and error taken from the arguments.
void emit_job_updated(core::AppHandle& app, const storage::Job& job, std::string_view status, double progress,
                      const std::optional<JobError>& error);
void emit_queue_changed(core::AppHandle& app);
// Writes the job's progress (skipped while db is poisoned) and sends job:updated as "running". Takes db
// itself: the caller holds no lock.
void report_job_progress(core::AppHandle& app, const storage::Job& job, double progress);
// Stores the backend label and sends runtime:changed when it differs from the stored one.
void emit_runtime_changed(core::AppHandle& app, util::Guarded<std::optional<std::string>>& backend,
                          std::string_view label);

}  // namespace zaltrin::worker
