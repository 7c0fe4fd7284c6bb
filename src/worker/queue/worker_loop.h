#pragma once
// The one thread that takes queued jobs and runs them, one at a time, through the job pipeline. It is
// steered through AppState: queue_running and run_list from the queue commands, stop_requested from
// the stop commands.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>

#include "core/app_handle.h"
#include "storage/db/job.h"
#include "worker/queue/job_state.h"

namespace zaltrin::worker {

enum class JobEnd { Completed, Canceled };
using JobOutcome = std::expected<JobEnd, JobError>;

// Runs one job; the real one is the pipeline (process_job), tests script their own.
using ProcessJob = std::function<JobOutcome(core::AppHandle&, core::AppState&, storage::Job&)>;

struct WorkerOptions {
  std::chrono::milliseconds tick{200};
  ProcessJob process_job;
  // The loop ends when this is set (tests); the application's worker runs for the life of the process.
  const std::atomic<bool>* quit = nullptr;
};

// The thread body: a pass every tick, for ever (or until options.quit is set).
void run_worker_loop(core::AppHandle& app, const WorkerOptions& options);

// One pass after the tick's wait: picks the next job, runs it, writes its outcome.
void run_worker_pass(core::AppHandle& app, const WorkerOptions& options);

// Stops the queue when the run list is used up, or when no queued job is left in whole-queue mode.
void finish_queue(core::AppHandle& app, core::AppState& state);

}  // namespace zaltrin::worker
