/*
 * Changes job rows and announces changes to the front end, as two separate kinds of function. The
 * database ones work on the caller's connection and hand back its error, so the caller decides
 * about locks and, for the most part, transactions. The emitting ones build their event from the
 * arguments and do not read the row again. The progress report and the backend label take their
 * lock themselves and let go of it before they emit.
 */
#include "worker/queue/job_state.h"

#include <cmath>

#include "storage/transcripts/partial_transcript.h"
#include "storage/transcripts/transcript.h"
#include "util/guarded.h"
#include "util/time.h"
#include "util/try.h"

namespace zaltrin::worker {

JobError model_missing_error(std::string message) {
  return {ERR_MODEL_MISSING, std::move(message)};
}

JobError internal_error(const storage::DbError& error) {
  return {ERR_INTERNAL, storage::db_error_text(error)};
}

JobError internal_error(std::string message) {
  return {ERR_INTERNAL, std::move(message)};
}

JobError poisoned_lock_job_error() {
  return {ERR_INTERNAL, util::POISONED_LOCK};
}

TempFiles temp_files_for(const std::filesystem::path& data_dir, const std::string& job_id) {
  const auto tmp = data_dir / "tmp";
  return TempFiles{tmp / (job_id + ".wav"), tmp / job_id, false};
}

void remove_job_temp_files(const TempFiles& files) {
  if (files.keep_temp) return;
  // The overloads with an error code report failure through it instead of throwing, so a WAV that
  // cannot be deleted does not keep the JSON from being tried.
  std::error_code ignored;
  std::filesystem::remove(files.wav, ignored);
  auto json = files.output_base;
  // Appended as text, because replace_extension would cut an id at its last dot: a.b becomes
  // a.b.json, not a.json.
  json += ".json";
  std::filesystem::remove(json, ignored);
}

storage::DbResult<std::optional<storage::Job>> load_job(storage::Database& db, std::string_view tail,
                                                        std::string_view param) {
  // The tail is pasted in as SQL directly after the column list, so it must begin with a space;
  // only param is bound as a value.
  std::string sql = "SELECT ";
  sql += storage::JOB_COLUMNS;
  sql += tail;
  ZTRY(stmt, db.prepare(sql));
  stmt.bind(1, param);
  ZTRY(row, stmt.step());
  if (!row) return std::optional<storage::Job>{};
  ZTRY(job, storage::map_job_row(stmt));
  return std::optional<storage::Job>(std::move(job));
}

storage::DbResult<std::optional<storage::Job>> load_job_by_id(storage::Database& db, std::string_view id) {
  return load_job(db, JOB_BY_ID_TAIL, id);
}

namespace {

// Keeps the error and drops the number of changed rows, so an update whose id matches no row still
// counts as success.
storage::DbResult<void> drop_count(storage::DbResult<int64_t> changed) {
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace

storage::DbResult<void> set_job_status(storage::Database& db, std::string_view id, std::string_view status) {
  // Other statuses leave finished_at as it stands: an earlier finish time stays until another
  // statement clears it.
  if (status == "done") {
    return drop_count(db.execute("UPDATE jobs SET status = ?1, finished_at = ?2 WHERE id = ?3", status,
                                 util::now_ms(), id));
  }
  return drop_count(db.execute("UPDATE jobs SET status = ?1 WHERE id = ?2", status, id));
}

storage::DbResult<void> set_job_progress(storage::Database& db, std::string_view id, double progress) {
  return drop_count(db.execute("UPDATE jobs SET progress = ?1 WHERE id = ?2", progress, id));
}

storage::DbResult<std::optional<int64_t>> set_job_stage(storage::Database& db, std::string_view id,
                                                        std::optional<std::string_view> stage) {
  // One clock reading serves both the row and the answer, so the caller's time equals the stored
  // one.
  const std::optional<int64_t> started = stage ? std::optional<int64_t>(util::now_ms()) : std::nullopt;
  ZCHECK(db.execute("UPDATE jobs SET stage = ?1, stage_started_at = ?2 WHERE id = ?3", stage, started, id));
  return started;
}

storage::DbResult<void> set_job_duration(storage::Database& db, std::string_view id, int64_t duration_ms) {
  return drop_count(db.execute("UPDATE jobs SET duration_ms = ?1 WHERE id = ?2", duration_ms, id));
}

storage::DbResult<std::optional<CurrentRunTranscript>> load_current_run_transcript(storage::Database& db,
                                                                                   std::string_view id) {
  ZTRY(stmt, db.prepare("SELECT t.language, j.edited_at\n"
                        "         FROM transcripts t JOIN jobs j ON j.id = t.job_id\n"
                        "         WHERE t.job_id = ?1 AND t.from_current_run = 1"));
  stmt.bind(1, id);
  ZTRY(row, stmt.step());
  if (!row) return std::optional<CurrentRunTranscript>{};
  CurrentRunTranscript stored{{}, stmt.get_opt_text(0), stmt.get_opt_int64(1)};
  ZTRY(text, storage::load_segments_json(db, id));
  // A transcript row without segment text still counts as stored, with an empty JSON array.
  stored.segments_json = text.value_or("[]");
  return std::optional<CurrentRunTranscript>(std::move(stored));
}

storage::DbResult<void> start_fresh_run(storage::Database& db, std::string_view id) {
  return drop_count(db.execute("UPDATE transcripts SET from_current_run = 0 WHERE job_id = ?1", id));
}

storage::DbResult<void> start_fresh_run_when_done(storage::Database& db, std::string_view id) {
  ZTRY(done, load_job_by_id(db, id));
  // A failed or canceled job keeps its mark and its partial text, so its next run can resume. A
  // missing job is no error. The two writes below have no transaction of their own; requeue_job
  // puts one around them.
  if (!done || done->status != "done") return {};
  ZCHECK(start_fresh_run(db, id));
  return storage::drop_partial_transcript(db, id);
}

storage::DbResult<void> reset_interrupted_jobs(storage::Database& db) {
  ZTRY(transaction, storage::Transaction::begin(db));
  // A summary on request marks the row with its state before; a row written by an earlier version carries
  // no mark, and is known by a finish time or an error, which the worker clears when it starts a job.
  ZCHECK(db.execute(
      "UPDATE jobs SET status = COALESCE(summary_status_before, ?1),\n"
      "                progress = COALESCE(summary_progress_before, 1.0), stage = NULL, stage_started_at = "
      "NULL,\n"
      "                summary_status_before = NULL, summary_progress_before = NULL\n"
      "         WHERE status = ?2 AND stage = ?3\n"
      "           AND (summary_status_before IS NOT NULL\n"
      "                OR ((finished_at IS NOT NULL OR error_code IS NOT NULL)\n"
      "                    AND EXISTS (SELECT 1 FROM transcripts WHERE transcripts.job_id = jobs.id)))",
      "done", "running", "summarize"));
  // Must come second, since it takes each row that is still running. Run first, it would send the
  // interrupted summaries to the queue too and clear the finish time by which unmarked rows are
  // known.
  ZCHECK(db.execute("UPDATE jobs SET status = ?1, progress = 0, finished_at = NULL WHERE status = ?2",
                    "queued", "running"));
  return transaction.commit();
}

void emit_job_updated(core::AppHandle& app, const storage::Job& job, std::string_view status, double progress,
                      const std::optional<JobError>& error) {
  // The caller's record stays unchanged. Without an error both error fields are cleared, whatever
  // the record held; fields not set here, such as the stage, go out as the record has them.
  storage::Job copy = job;
  copy.status = status;
  copy.progress = progress;
  copy.error_code = error ? std::optional<std::string>(error->code) : std::nullopt;
  copy.error_message = error ? std::optional<std::string>(error->message) : std::nullopt;
  app.emit("job:updated", storage::job_to_json(copy));
}

void emit_queue_changed(core::AppHandle& app) {
  app.emit("queue:changed", nullptr);
}

void report_job_progress(core::AppHandle& app, const storage::Job& job, double progress) {
  // The lock lives only as long as this if statement, so the event below goes out with db free,
  // and also when db is poisoned.
  if (auto db = app.state().db.lock()) {
    // A lost progress write does no harm: the next one, or the job's outcome, replaces it.
    (void)set_job_progress(**db, job.id, progress);
  }
  emit_job_updated(app, job, "running", progress, std::nullopt);
}

void emit_runtime_changed(core::AppHandle& app, util::Guarded<std::optional<std::string>>& backend,
                          std::string_view label) {
  {
    auto stored = backend.lock();
    if (!stored) return;
    // An empty slot matches no label, so the first label after it was cleared is announced even
    // when it equals the one before.
    if (**stored && ***stored == label) return;
    **stored = std::string(label);
  }
  app.emit("runtime:changed", nullptr);
}

}  // namespace zaltrin::worker
