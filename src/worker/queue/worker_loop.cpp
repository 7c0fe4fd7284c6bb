#include "worker/queue/worker_loop.h"

#include <thread>

#include "util/log.h"
#include "util/time.h"
#include "util/try.h"

namespace zaltrin::worker {
namespace {

using storage::Job;

constexpr const char* LOG_TARGET = "zaltrin_lib::worker";

struct Picked {
  Job job;
  bool from_run_list = false;
};

// Takes ids from the front of the run list until one names a queued job.
std::optional<Job> take_from_run_list(storage::Database& db, std::vector<std::string>& list) {
  while (!list.empty()) {
    std::string id = std::move(list.front());
    list.erase(list.begin());
    auto job = load_job_by_id(db, id);
    if (job && *job && (*job)->status == "queued") return std::move(**job);
  }
  return std::nullopt;
}

std::optional<Job> oldest_queued(storage::Database& db) {
  auto job = load_job(db, OLDEST_IN_STATUS_TAIL, "queued");
  if (!job || !*job) return std::nullopt;
  return std::move(**job);
}

// Why no job was picked: none is left to run, or the database lock is poisoned (which says nothing
// about the queue).
enum class NoPick { NoJob, DbPoisoned };

// The next job, holding db and then run_list.
std::expected<Picked, NoPick> pick_job(core::AppState& state) {
  auto db = state.db.lock();
  if (!db) return std::unexpected(NoPick::DbPoisoned);
  auto run_list = state.run_list.lock();
  if (run_list && **run_list) {
    auto job = take_from_run_list(**db, ***run_list);
    if (!job) return std::unexpected(NoPick::NoJob);
    return Picked{std::move(*job), true};
  }
  auto job = oldest_queued(**db);
  if (!job) return std::unexpected(NoPick::NoJob);
  return Picked{std::move(*job), false};
}

void put_back_on_run_list(core::AppState& state, const std::string& id) {
  auto run_list = state.run_list.lock();
  if (run_list && **run_list) (***run_list).insert((***run_list).begin(), id);
}

// The job is running from now; answers false when db is poisoned.
bool mark_running(core::AppState& state, Job& job) {
  auto db = state.db.lock();
  if (!db) return false;
  const int64_t now = util::now_ms();
  auto marked = (*db)->execute(
      "UPDATE jobs SET status = ?1, started_at = ?2, finished_at = NULL, progress = 0, error_code = NULL,\n"
      "                error_message = NULL, summary_status_before = NULL, summary_progress_before = NULL\n"
      "         WHERE id = ?3",
      "running", now, job.id);
  if (!marked) {
    // The job runs all the same; its row shows the old state until the outcome is written.
    util::logger(LOG_TARGET)
        .warn("job {}: start not stored: {}", job.id, storage::db_error_text(marked.error()));
  }
  job.started_at = marked ? std::optional<int64_t>(now) : std::nullopt;
  return true;
}

struct FinalValues {
  std::string status;
  double progress = 0;
  std::optional<JobError> error;
};

FinalValues final_values(const JobOutcome& outcome, bool queue_running) {
  if (!outcome) return {"failed", 0.0, outcome.error()};
  if (*outcome == JobEnd::Completed) return {"done", 1.0, std::nullopt};
  return {queue_running ? "canceled" : "queued", 0.0, std::nullopt};
}

// Status, progress, stage and error of the finished job, in one transaction.
storage::DbResult<void> store_outcome(storage::Database& db, const Job& job, const FinalValues& values) {
  ZTRY(transaction, storage::Transaction::begin(db));
  ZCHECK(set_job_status(db, job.id, values.status));
  ZCHECK(set_job_progress(db, job.id, values.progress));
  ZCHECK(set_job_stage(db, job.id, std::nullopt));
  if (values.error) {
    ZCHECK(db.execute("UPDATE jobs SET error_code = ?1, error_message = ?2 WHERE id = ?3", values.error->code,
                      values.error->message, job.id));
  }
  return transaction.commit();
}

// Answers false when db is poisoned (nothing written, no event).
bool write_outcome(core::AppState& state, Job& job, const FinalValues& values) {
  auto db = state.db.lock();
  if (!db) return false;
  if (auto stored = store_outcome(**db, job, values); !stored) {
    // The event still tells the front end; the row keeps "running" and is queued again at the next start.
    util::logger(LOG_TARGET)
        .warn("job {}: outcome not stored: {}", job.id, storage::db_error_text(stored.error()));
  }
  if (auto reread = load_job_by_id(**db, job.id); reread && *reread) job = std::move(**reread);
  return true;
}

void stop_queue_for_missing_model(core::AppHandle& app, core::AppState& state) {
  state.queue_running = false;
  if (auto run_list = state.run_list.lock()) **run_list = std::nullopt;
  emit_queue_changed(app);
}

// A used-up run list stops the queue.
void finish_when_run_list_used_up(core::AppHandle& app, core::AppState& state) {
  bool used_up = false;
  {
    auto run_list = state.run_list.lock();
    if (!run_list) return;
    used_up = **run_list && (**run_list)->empty();
  }
  if (used_up) finish_queue(app, state);
}

JobOutcome run_job(core::AppHandle& app, core::AppState& state, Job& job, const WorkerOptions& options) {
  auto engine = state.engine_lock.lock_ignoring_poison();
  try {
    return options.process_job(app, state, job);
  } catch (const std::exception& error) {
    // The pipeline reports failures as values; this only keeps a fault from ending the worker.
    return std::unexpected(internal_error(error.what()));
  }
}

}  // namespace

void finish_queue(core::AppHandle& app, core::AppState& state) {
  bool run_list_set = false;
  if (auto run_list = state.run_list.lock()) run_list_set = (**run_list).has_value();
  if (auto db = state.db.lock()) {
    if (oldest_queued(**db) && !run_list_set) return;
  }
  state.queue_running = false;
  if (auto run_list = state.run_list.lock()) **run_list = std::nullopt;
  emit_queue_changed(app);
}

void run_worker_pass(core::AppHandle& app, const WorkerOptions& options) {
  core::AppState& state = app.state();
  if (!state.queue_running) return;

  auto picked = pick_job(state);
  if (!picked) {
    if (picked.error() == NoPick::NoJob) finish_queue(app, state);
    return;  // a poisoned lock ends this pass only
  }
  Job& job = picked->job;
  if (state.active_summaries != 0) {
    // A summary started by hand waits for the engine: leave it the turn.
    if (picked->from_run_list) put_back_on_run_list(state, job.id);
    std::this_thread::sleep_for(options.tick);
    return;
  }

  state.stop_requested = false;
  if (mark_running(state, job)) {
    emit_job_updated(app, job, "running", 0.0, std::nullopt);
    JobOutcome outcome = run_job(app, state, job, options);
    const FinalValues values = final_values(outcome, state.queue_running);
    if (write_outcome(state, job, values)) {
      emit_job_updated(app, job, values.status, values.progress, values.error);
      emit_queue_changed(app);
      if (values.error && values.error->code == ERR_MODEL_MISSING) {
        stop_queue_for_missing_model(app, state);
        return;
      }
    }
  }
  finish_when_run_list_used_up(app, state);
}

void run_worker_loop(core::AppHandle& app, const WorkerOptions& options) {
  while (options.quit == nullptr || !*options.quit) {
    std::this_thread::sleep_for(options.tick);
    run_worker_pass(app, options);
  }
}

}  // namespace zaltrin::worker
