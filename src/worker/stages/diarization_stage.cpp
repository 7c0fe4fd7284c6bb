/*
 * Runs the speaker diarizer for a job and puts speakers on the transcript's segments. The run
 * happens either on a ParallelDiarization thread or on the caller's thread after recognition, and
 * both routes share one helper that tries the GPU program and then the CPU program. While a
 * program runs, its progress goes into the plan's shared counter; in the sequential route a ticker
 * thread turns that counter into job progress. The turns that come back are then handed to
 * align_speakers.
 */
#include "worker/stages/diarization_stage.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "diarize/speaker_alignment.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/time.h"
#include "worker/queue/job_state.h"

namespace zaltrin::worker {
namespace fs = std::filesystem;

namespace {

constexpr auto TICK = std::chrono::milliseconds(400);

asr::RunOutcome<std::vector<asr::DiarizationTurn>> run_program(const DiarizationPlan& plan,
                                                               const fs::path& program, bool directml,
                                                               const asr::StopSignal& stop) {
  diarize::DiarizationRequest request;
  request.program = program;
  request.segmentation_model = plan.setup.segmentation_model;
  request.embedding_model = plan.setup.embedding_model;
  request.wav = plan.wav;
  request.threads = plan.threads.threads;
  request.below_normal = plan.threads.below_normal_priority;
  if (directml) request.provider = diarize::DIRECTML_PROVIDER;
  request.speakers = plan.speakers;
  // Captures a copy of the shared pointer instead of the plan, so a late call still has a counter
  // to write to. The fraction is rounded to thousandths: 0.4567 is stored as 457.
  request.on_progress = [counter = plan.progress](double fraction) {
    counter->store(static_cast<uint32_t>(std::lround(fraction * 1000.0)));
  };
  return diarize::run_diarization(request, stop);
}

// The GPU build first when chosen, then the CPU build when the GPU build failed with anything but a stop.
DiarizationResult diarize_with_fallback(const DiarizationPlan& plan, const asr::StopSignal& stop) {
  if (!plan.setup.gpu_exe) return {run_program(plan, plan.setup.cpu_exe, false, stop), "cpu"};
  auto gpu = run_program(plan, *plan.setup.gpu_exe, true, stop);
  // Success and a stop both end here, so a stopped job isn't started again on the CPU. A failed
  // GPU run is also returned as it is when there is no CPU program to retry with.
  if (!gpu.is_failed() || !util::path_exists(plan.setup.cpu_exe)) return {std::move(gpu), "vulkan"};
  util::logger("diarize").warn("gpu diarization failed ({}), falling back to cpu", gpu.error());
  // Without the reset, the CPU run would show the progress the GPU run had reached until its own
  // first report.
  plan.progress->store(0);
  return {run_program(plan, plan.setup.cpu_exe, false, stop), "cpu"};
}

}  // namespace

// For example, 500 gives 0.7 + 0.15 * 0.5 = 0.775. The cap holds the result at 0.85 for counts
// above 1000.
double diarize_progress(uint32_t permille) {
  return DIARIZE_PROGRESS_START + 0.15 * std::min(1.0, permille / 1000.0);
}

storage::DbResult<int64_t> enter_diarize_stage(storage::Database& db, std::string_view job_id,
                                               int64_t started_at) {
  return db.execute("UPDATE jobs SET stage = ?1, stage_started_at = ?2, progress = ?3 WHERE id = ?4",
                    "diarize", started_at, DIARIZE_PROGRESS_START, job_id);
}

bool parallel_diarization_possible(const DiarizationSetup& setup) {
  return util::path_exists(setup.cpu_exe) && util::path_exists(setup.segmentation_model) &&
         util::path_exists(setup.embedding_model);
}

// ---- parallel run -------------------------------------------------------------------------------

ParallelDiarization::ParallelDiarization(core::AppHandle& app, DiarizationPlan plan) {
  // The plan is moved into the thread, but app is held by reference and must outlive this object.
  thread_ = std::thread([this, &app, plan = std::move(plan)] {
    pthread_setname_np(pthread_self(), "diarize");
    try {
      // Two flags can end this run: the application's stop request and this object's own cancel_.
      result_ = diarize_with_fallback(plan, asr::StopSignal(app.state().stop_requested, &cancel_));
    } catch (const std::exception&) {
      result_.reset();  // reported as a thread that ended abnormally
    }
    // Set last, after result_ is settled on both paths, so finished() is not true while the result
    // is still being written.
    finished_ = true;
  });
}

ParallelDiarization::~ParallelDiarization() {
  // Destroying a std::thread that is still joinable calls std::terminate. After join() this only
  // sets the flag.
  cancel_and_join();
}

void ParallelDiarization::cancel_and_join() {
  // Raised before the join; the other way round, the wait would last for the whole diarization.
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
}

std::optional<DiarizationResult> ParallelDiarization::join() {
  if (thread_.joinable()) thread_.join();
  // Call this once: a moved-from optional still counts as holding a value, so a second call would
  // not report none.
  return std::move(result_);
}

// ---- sequential run -----------------------------------------------------------------------------

DiarizationResult run_sequential_diarization(core::AppHandle& app, storage::Job& job,
                                             const DiarizationPlan& plan, const std::atomic<bool>& stop) {
  const fs::path& program = plan.setup.gpu_exe ? *plan.setup.gpu_exe : plan.setup.cpu_exe;
  if (!util::path_exists(program) || !util::path_exists(plan.setup.segmentation_model) ||
      !util::path_exists(plan.setup.embedding_model)) {
    util::logger("diarize").warn("sherpa-onnx not found, skipping diarization");
    // Returned before the stage is changed, so a skipped job keeps the stage it had.
    return {asr::failed(std::string()), "cpu"};
  }
  job.stage = "diarize";
  if (auto db = app.state().db.lock()) {
    const int64_t started_ms = util::now_ms();
    auto entered = enter_diarize_stage(**db, job.id, started_ms);
    if (!entered) {
      util::logger("diarize").warn("job {}: stage not stored: {}", job.id,
                                   storage::db_error_text(entered.error()));
    }
    // The in-memory start time follows the row: it is set only if the write succeeded. Neither a
    // failed write nor a failed lock keeps the diarizer from running.
    job.stage_started_at = entered ? std::optional<int64_t>(started_ms) : std::nullopt;
  }
  emit_runtime_changed(app, app.state().current_backend, plan.setup.gpu_exe ? "Vulkan" : "CPU");
  emit_job_updated(app, job, "running", DIARIZE_PROGRESS_START, std::nullopt);

  // Scoped: joined on every way out of this function, also when the run throws.
  std::jthread ticker([&app, job, &plan](std::stop_token done) {
    pthread_setname_np(pthread_self(), "diarize-ticker");
    while (!done.stop_requested()) {
      report_job_progress(app, job, diarize_progress(plan.progress->load()));
      // Waits in 20 ms slices, 20 of them to a tick, so that the join at the end of the run isn't
      // held up by a full 400 ms.
      for (auto waited = std::chrono::milliseconds(0); waited < TICK && !done.stop_requested();
           waited += std::chrono::milliseconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  });
  return diarize_with_fallback(plan, asr::StopSignal(stop));
}

// ---- alignment ----------------------------------------------------------------------------------

void align_speakers(std::vector<storage::Segment>& segments, const std::vector<asr::WordTiming>& words,
                    const std::vector<asr::DiarizationTurn>& turns, bool speakers_fixed) {
  // With no turns the segments stay untouched, instead of being rebuilt from words that have no
  // speaker to go to.
  if (turns.empty()) return;
  if (!words.empty()) {
    // Replaces the whole list, whereas the overlap path below keeps the segments and edits them in
    // place.
    segments = diarize::words_to_speaker_segments(words, turns);
  } else {
    diarize::assign_speakers_by_overlap(segments, turns);
  }
  // Merging could bring the number of speakers below a fixed count, so it is left out then.
  if (!speakers_fixed) diarize::merge_small_clusters(segments);
}

}  // namespace zaltrin::worker
