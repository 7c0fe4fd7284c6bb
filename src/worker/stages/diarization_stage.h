#pragma once
// The diarization stage of a job: the diarizer runs in parallel with recognition or after it, with the
// GPU build first when chosen, reports progress from 0.7 to 0.85, and its turns give the transcript's
// segments their speakers. Only a stop ends the job; every other failure leaves the transcript without
// speakers.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asr/asr_types.h"
#include "core/app_handle.h"
#include "diarize/diarization_runner.h"
#include "storage/db/job.h"
#include "worker/queue/job_state.h"
#include "worker/stages/resources_choice.h"

namespace zaltrin::worker {

struct DiarizationSetup {
  std::filesystem::path cpu_exe;
  std::filesystem::path segmentation_model;
  std::filesystem::path embedding_model;
  std::optional<std::filesystem::path> gpu_exe;
};

// Thousandths of the diarization done (0 to 1000), written by the diarizer's progress sink and read by
// the stage's ticker. The sink may outlive the run by a moment, hence the shared ownership.
using PermilleCounter = std::shared_ptr<std::atomic<uint32_t>>;

// What one job's diarization needs, fixed before recognition starts.
struct DiarizationPlan {
  DiarizationSetup setup;
  std::filesystem::path wav;
  ThreadChoice threads;
  std::optional<uint32_t> speakers;  // fixed when present
  PermilleCounter progress = std::make_shared<std::atomic<uint32_t>>(0);
};

// Turns with the hardware that produced them ("vulkan" or "cpu"), canceled, or an error text.
struct DiarizationResult {
  asr::RunOutcome<std::vector<asr::DiarizationTurn>> outcome = asr::failed(std::string("not run"));
  std::string hardware = "cpu";
};

// The diarizer running beside recognition. The pipeline ends it early through its own cancel flag, so a
// user's stop is never set or cleared on its behalf.
class ParallelDiarization {
 public:
  ParallelDiarization(core::AppHandle& app, DiarizationPlan plan);
  ~ParallelDiarization();
  ParallelDiarization(const ParallelDiarization&) = delete;
  ParallelDiarization& operator=(const ParallelDiarization&) = delete;

  bool finished() const { return finished_; }
  // Asks the diarizer to stop and waits for it; its result is dropped.
  void cancel_and_join();
  // Waits for the result; none when the thread ended abnormally.
  [[nodiscard]] std::optional<DiarizationResult> join();

 private:
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  std::optional<DiarizationResult> result_;
  std::thread thread_;
};

// Whether the parallel run may start: the CPU program and both models exist.
bool parallel_diarization_possible(const DiarizationSetup& setup);

// Runs the diarizer after recognition, with its progress ticker; turns, canceled or an error text.
DiarizationResult run_sequential_diarization(core::AppHandle& app, storage::Job& job,
                                             const DiarizationPlan& plan, const std::atomic<bool>& stop);

// Gives the segments their speakers from the turns (words rebuild them when the recogniser gave words);
// small clusters are merged when the number of speakers is not fixed.
void align_speakers(std::vector<storage::Segment>& segments, const std::vector<asr::WordTiming>& words,
                    const std::vector<asr::DiarizationTurn>& turns, bool speakers_fixed);

// Where the diarization stage starts on the job's progress: where recognition ends.
inline constexpr double DIARIZE_PROGRESS_START = TRANSCRIBE_PROGRESS_SHARE;

// The job enters the diarization stage: stage "diarize", its start time and progress 0.7, in one write.
[[nodiscard]] storage::DbResult<int64_t> enter_diarize_stage(storage::Database& db, std::string_view job_id,
                                                             int64_t started_at);

// DIARIZE_PROGRESS_START + 0.15 * min(1, permille / 1000).
double diarize_progress(uint32_t permille);

}  // namespace zaltrin::worker
