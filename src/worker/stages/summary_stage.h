#pragma once
// The last two stages of a job, after its transcript is saved and indexed: the summary by the language
// model when the job has a preset (Vulkan build first when allowed, the CPU build after an engine
// failure), then the automatic exports in every format of auto_export_formats. Neither fails the job on
// its own errors; a stop during the summary cancels it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "storage/db/job.h"
#include "storage/settings/settings.h"
#include "storage/transcripts/segment.h"
#include "worker/queue/worker_loop.h"
#include "worker/stages/resources_choice.h"

namespace zaltrin::worker {

// The summary's share of a job's progress starts here and ends at 1.0.
inline constexpr double SUMMARY_PROGRESS_START = 0.85;
inline constexpr double SUMMARY_PROGRESS_SHARE = 0.15;

// The job's progress at the summary's fraction x (0 to 1).
inline double summary_job_progress(double x) {
  return SUMMARY_PROGRESS_START + SUMMARY_PROGRESS_SHARE * x;
}

// What the pipeline hands to the last stages.
struct FinishingStages {
  core::AppHandle& app;
  core::AppState& state;
  storage::Job& job;
  const storage::Settings& settings;  // the job's snapshot
  ThreadChoice threads;
  // Final: diarized and renumbered, or as stored when the run resumes after its stored transcript. The
  // summary reads them; the exports read the transcript as stored when they run, and these only when it
  // cannot be read.
  const std::vector<storage::Segment>& segments;
  const std::optional<std::string>& recognised_language;  // what the recogniser reported
  // The job's mark of the user's changes to those segments (jobs.edited_at): none for a new recognition,
  // and as stored with the transcript that a run resumes after; the summary is stored with it.
  std::optional<int64_t> transcript_edited_at;
};

// The summary stage, then the export stage. Canceled when the summary saw the stop flag (no export is
// written then); the "internal" JobError when db is poisoned where a stage must read it.
[[nodiscard]] JobOutcome run_summary_and_exports(const FinishingStages& stages);

// The backend label of a summary run: "CPU" without a GPU program; "Vulkan" when the free memory is
// unknown or at least need + 256 MB; "GPU+CPU" from 700 MB; "CPU" below that.
std::string_view summary_runtime_label(bool gpu_program, std::optional<uint64_t> free_mb, uint64_t need_mb);

// The summary's fraction x (0 to 1) as the job's progress 0.85 + 0.15 × x: written and sent as running.
void summary_progress(core::AppHandle& app, const storage::Job& job, double x);

}  // namespace zaltrin::worker
