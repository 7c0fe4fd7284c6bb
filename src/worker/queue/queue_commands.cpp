/*
 * Carries out the queue commands by changing job rows and shared state; no job is processed here.
 * A start checks for the model, puts rows back to queued where needed, then sets the run list and
 * raises queue_running last, so the rows and the list are in place before the flag. start_queue
 * and the automatic start store no run list, while start_job and start_jobs store the ids asked
 * for. Commands answer with JSON or an error text, and a poisoned lock ends most of them early.
 */
#include "worker/queue/queue_commands.h"

#include <algorithm>

#include "download/model_choice.h"
#include "storage/settings/job_recognition.h"
#include "storage/settings/settings_store.h"
#include "util/guarded.h"
#include "util/try.h"
#include "worker/queue/job_state.h"

namespace zaltrin::worker {
namespace {

using core::CommandResult;

constexpr const char* kModelMissing = "model_missing";

std::unexpected<std::string> poisoned() {
  return std::unexpected(util::poisoned_lock_error());
}
std::unexpected<std::string> db_failure(const storage::DbError& error) {
  return std::unexpected(storage::db_error_text(error));
}

bool engine_ready(core::AppHandle& app, storage::Database& db) {
  const auto settings = storage::load_settings(db, app.app_data_dir());
  return download::is_engine_ready(db, app.app_data_dir(), settings);
}

// Whether the model the job runs with is installed: its own (storage/settings/job_recognition.h), else the
// settings'. A job whose own recognition cannot be read is taken at the settings' word: its run fails
// on the same read.
bool engine_ready_for(core::AppHandle& app, storage::Database& db, const std::string& id) {
  auto settings = storage::load_settings(db, app.app_data_dir());
  const auto own = storage::load_job_recognition(db, id).value_or(storage::JobRecognition{});
  // Only this local copy of the settings changes; the stored ones stay as they are.
  storage::apply_job_recognition(settings, own);
  return download::is_engine_ready(db, app.app_data_dir(), settings, storage::whisper_model_of(own));
}

}  // namespace

storage::DbResult<void> requeue_job(storage::Database& db, std::string_view id) {
  // It reads the job, then writes: the write lock is taken first, so that a commit of the index's own
  // connection between the two cannot refuse the start at once.
  ZTRY(transaction, storage::Transaction::begin_writing(db));
  // Must come before the update, because it acts only on a job whose status is still "done". After
  // the update it would find "queued", and the old transcript would go on counting as the current
  // run's.
  ZCHECK(start_fresh_run_when_done(db, id));
  ZCHECK(
      db.execute("UPDATE jobs SET status = ?1, progress = 0, error_code = NULL, error_message = NULL,\n"
                 "                        finished_at = NULL\n"
                 "         WHERE id = ?2",
                 "queued", id));
  return transaction.commit();
}

CommandResult list_jobs(core::AppHandle& app) {
  core::AppState& state = app.state();
  auto db = state.db.lock();
  if (!db) return poisoned();
  auto stmt = (*db)->prepare(std::string("SELECT ") + std::string(storage::JOB_COLUMNS) +
                             " FROM jobs ORDER BY created_at");
  if (!stmt) return db_failure(stmt.error());
  util::Json jobs = util::Json::array();
  while (true) {
    auto row = stmt->step();
    if (!row) return db_failure(row.error());
    if (!*row) break;
    auto job = storage::map_job_row(*stmt);
    // One row that cannot be read fails the whole list, so the front end does not get a list with
    // a job silently left out.
    if (!job) return db_failure(job.error());
    jobs.push_back(storage::job_to_json(*job));
  }
  util::Json result = util::Json::object();
  result["jobs"] = std::move(jobs);
  // Tells whether the queue is switched on, not whether a job is being worked on at this moment.
  result["state"] = state.queue_running ? "running" : "idle";
  return result;
}

CommandResult start_queue(core::AppHandle& app) {
  core::AppState& state = app.state();
  auto db = state.db.lock();
  if (!db) return poisoned();
  if (!engine_ready(app, **db)) return std::unexpected(kModelMissing);
  // Written directly instead of through requeue_job: none of these rows is done, so a transcript
  // that a cut-short run stored keeps its mark, and the next run can resume after it.
  auto changed = (*db)->execute(
      "UPDATE jobs SET status = ?1, progress = 0, error_code = NULL, error_message = NULL,\n"
      "                        finished_at = NULL\n"
      "         WHERE status IN (?2, ?3)",
      "queued", "failed", "canceled");
  if (!changed) return db_failure(changed.error());
  {
    // Taken while db is still held, here and in start_job. Code that needs both locks at once must
    // take db first too, or the two sides could block each other.
    auto run_list = state.run_list.lock();
    if (!run_list) return poisoned();
    **run_list = std::nullopt;
  }
  state.queue_running = true;
  return nullptr;
}

CommandResult start_job(core::AppHandle& app, const std::string& id) {
  core::AppState& state = app.state();
  auto db = state.db.lock();
  if (!db) return poisoned();
  if (!engine_ready_for(app, **db, id)) return std::unexpected(kModelMissing);
  if (auto done = requeue_job(**db, id); !done) return db_failure(done.error());
  {
    auto run_list = state.run_list.lock();
    if (!run_list) return poisoned();
    **run_list = std::vector<std::string>{id};
  }
  state.queue_running = true;
  return nullptr;
}

CommandResult start_jobs(core::AppHandle& app, const std::vector<std::string>& ids) {
  // none_of is true for an empty list, so without this return an empty request would be refused
  // with model_missing.
  if (ids.empty()) return nullptr;
  core::AppState& state = app.state();
  {
    auto db = state.db.lock();
    if (!db) return poisoned();
    // Refused only when no job has its model: one without fails as it starts, with model_missing.
    if (std::ranges::none_of(ids, [&](const std::string& id) { return engine_ready_for(app, **db, id); }))
      return std::unexpected(kModelMissing);
    // Each job has its own transaction: when the third of five fails, the first two stay queued,
    // and the run list and the flag are left as they were.
    for (const auto& id : ids) {
      if (auto done = requeue_job(**db, id); !done) return db_failure(done.error());
    }
  }
  {
    auto run_list = state.run_list.lock();
    if (!run_list) return poisoned();
    **run_list = ids;
  }
  state.queue_running = true;
  return nullptr;
}

CommandResult stop_queue(core::AppHandle& app) {
  core::AppState& state = app.state();
  // A stop works through flags and does not take db, so it need not wait for a command that holds
  // it. Job rows are not changed here.
  state.queue_running = false;
  state.stop_requested = true;
  // With the label cleared, the next emit_runtime_changed on this slot announces its label even if
  // it is the same.
  if (auto backend = state.current_backend.lock()) **backend = std::nullopt;
  return nullptr;
}

// Unlike start_queue, this leaves failed and canceled jobs as they are. It has no answer to give,
// so a poisoned db or a missing model ends it without an event, and the model is judged by the
// settings passed in, not by a job's own.
void auto_start_queue(core::AppHandle& app, const storage::Settings& settings, size_t added) {
  if (added == 0 || !settings.watch_auto_start) return;
  core::AppState& state = app.state();
  {
    auto db = state.db.lock();
    if (!db) return;
    if (!download::is_engine_ready(**db, app.app_data_dir(), settings)) return;
  }
  if (auto run_list = state.run_list.lock()) **run_list = std::nullopt;
  state.queue_running = true;
  emit_queue_changed(app);
}

}  // namespace zaltrin::worker
