#pragma once
// Summaries on request: a finished job summarised again with the user's instruction, outside the
// queue. The request waits for engine_lock (tried every 80 ms, withdrawn by cancel_pending_summary),
// shows the job as running at the stage "summarize" while the model runs, and stores the summary.
// While a request waits or runs, active_summaries keeps the worker from starting a new job.
#include <chrono>
#include <string>

#include "core/app_handle.h"
#include "core/command_result.h"

namespace zaltrin::commands {

inline constexpr std::chrono::milliseconds ENGINE_WAIT_TICK{80};

// The body of the task command summarize_job: the new summary's JSON object, or an error text
// ("transcript not found", "model_missing", "engine_missing", "canceled", the summary's own texts, and
// "summary not stored: <reason>" when the summary was made but could not be stored, then also logged).
// Blocks the calling thread until the summary ends.
[[nodiscard]] core::CommandResult summarize_job(core::AppHandle& app, const std::string& id,
                                                const std::string& instruction);

// Withdraws the job's request while it waits for the engine; null, never fails.
[[nodiscard]] core::CommandResult cancel_pending_summary(core::AppHandle& app, const std::string& id);

// The progress callback of a requested summary: every fraction x is written as the job's progress
// 0.85 + 0.15 × x; queue:changed goes out when more than 500 ms passed since the last one.
class SummaryProgressReporter {
 public:
  SummaryProgressReporter(core::AppHandle& app, std::string job_id);
  void report(double x);

 private:
  core::AppHandle& app_;
  std::string job_id_;
  std::chrono::steady_clock::time_point last_sent_;
};

}  // namespace zaltrin::commands
