/*
 * Plans, runs and stores the summary of a job, then writes its exports. The plan is worked out
 * once at the start, because the export labels need its language even when no summary is made. The
 * summary stage then either passes the job on as completed, with or without a summary, or stops it
 * as canceled. The exports don't take the summary from that stage directly: they read job,
 * transcript and summary back from the database, so what was stored is what they show. The
 * database lock is taken for short reads and writes and is not held while the model runs or files
 * are written.
 */
#include "worker/stages/summary_stage.h"

#include <chrono>
#include <filesystem>

#include "download/model_choice.h"
#include "export/write_exports.h"
#include "models/catalog.h"
#include "platform/display_adapters.h"
#include "search/segments_reader.h"
#include "storage/transcripts/transcript.h"
#include "summarize/llama_runner.h"
#include "summarize/presets.h"
#include "summarize/summary.h"
#include "summarize/summary_driver.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/try.h"
#include "worker/queue/job_state.h"
#include "worker/stages/engine_choice.h"

namespace zaltrin::worker {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t VRAM_MARGIN_MB = 256;
constexpr uint64_t GPU_CPU_MIN_FREE_MB = 700;
constexpr const char* DASH_PLACEHOLDER = "\u2014";

spdlog::logger& summary_log() {
  return util::logger("summary");
}

std::string free_text(std::optional<uint64_t> free_mb) {
  return free_mb ? std::to_string(*free_mb) : std::string(DASH_PLACEHOLDER);
}

// The values worked out before the summary stage, for every job.
struct SummaryPlan {
  std::string model_id;
  // Not owned: the address of the entry that llm_model_by_id returns by reference.
  const models::LlmModel* model = nullptr;
  // May hold an error instead of a path, so summary_stage tests it before it is dereferenced.
  models::PathResult model_path;
  fs::path cpu_program;
  std::optional<fs::path> gpu_program;
  std::string language;  // also the export labels' language

  // Both arms are members of the plan, so the reference points into the plan and is good for as
  // long as the plan lives.
  const fs::path& first_program() const { return gpu_program ? *gpu_program : cpu_program; }
};

SummaryPlan plan_summary(const FinishingStages& stages) {
  const fs::path data_dir = stages.app.app_data_dir();
  const auto& settings = stages.settings;
  SummaryPlan plan;
  // The id is settled first, since the catalog entry and the file path are both looked up by it.
  plan.model_id = download::resolve_llm_model(data_dir, settings.llm_model);
  plan.model = &models::llm_model_by_id(plan.model_id);
  plan.model_path = models::llm_model_path(data_dir, plan.model_id);
  plan.cpu_program = summarize::llama_exe_path(stages.app);
  plan.gpu_program = summarize::choose_gpu_llama(stages.app, settings.gpu, settings.summary_on_cpu);
  plan.language = summarize::choose_summary_language(settings.summary_language, stages.recognised_language,
                                                     settings.language);
  return plan;
}

// The instruction of the job's preset; none when the job has none or it is gone.
std::expected<std::optional<std::string>, JobError> preset_instruction(const FinishingStages& stages) {
  if (!stages.job.preset_id) return std::nullopt;
  auto db = stages.state.db.lock();
  if (!db) return std::unexpected(poisoned_lock_job_error());
  auto preset = summarize::get_preset(**db, *stages.job.preset_id);
  if (!preset || !*preset) return std::nullopt;  // a read error counts as no preset
  return std::optional<std::string>((*preset)->instruction);
}

void enter_summary_stage(const FinishingStages& stages) {
  storage::Job& job = stages.job;
  // The in-memory job is changed along with its row, so that the event below shows the new stage.
  // With a poisoned lock both keep the stage they had.
  if (auto db = stages.state.db.lock()) {
    (void)set_job_progress(**db, job.id, SUMMARY_PROGRESS_START);  // a lost write: the next one replaces it
    job.stage = "summarize";
    auto started = set_job_stage(**db, job.id, "summarize");
    job.stage_started_at = started ? *started : std::nullopt;
  }
  // The hold of db has ended with the if above, and the event goes out whether or not the lock
  // could be taken.
  emit_job_updated(stages.app, job, "running", SUMMARY_PROGRESS_START, std::nullopt);
}

// The first run, and the CPU build once more after a GPU run that failed as an engine.
summarize::SummaryResult run_summary(const FinishingStages& stages, const SummaryPlan& plan,
                                     summarize::SummaryRequest request) {
  auto result = summarize::summarize_transcript(request, stages.state.stop_requested);
  // Returned as it is: a success, a failure of a CPU run, and a GPU failure of another kind. A
  // cancel is among the last, so a stop is not answered with a second run.
  if (!request.gpu || result || result.error().kind != summarize::SummaryFailure::EngineFailed) return result;
  emit_runtime_changed(stages.app, stages.state.current_backend, "CPU");
  summary_log().warn("gpu engine failed ({}), falling back to cpu", result.error().text);
  // Program and flag change together; model, text, instruction and the progress callback stay as
  // they were, so the CPU run reports from the start of the summary's share again.
  request.program = plan.cpu_program;
  request.gpu = false;
  return summarize::summarize_transcript(request, stages.state.stop_requested);
}

// Stores the summary; a poisoned lock or a failed write only loses it.
void store_summary(const FinishingStages& stages, const summarize::Summary& summary) {
  // Serialized before the lock is taken, which keeps the hold of db down to the write.
  const std::string json = summarize::serialize_summary(summary);
  auto db = stages.state.db.lock();
  if (!db) return;
  const std::string model_id =
      download::resolve_llm_model(stages.app.app_data_dir(), stages.settings.llm_model);
  if (auto saved = summarize::save_summary(**db, stages.job.id, model_id, json, stages.transcript_edited_at);
      !saved) {
    summary_log().warn("job {}: summary not stored: {}", stages.job.id,
                       storage::db_error_text(saved.error()));
  }
}

JobOutcome summary_stage(const FinishingStages& stages, const SummaryPlan& plan) {
  ZTRY(instruction, preset_instruction(stages));
  // A poisoned lock has already left through ZTRY as an error; no preset and no model path are
  // ordinary cases, and the exports still follow.
  if (!instruction || !plan.model_path) return JobEnd::Completed;
  if (!util::path_exists(plan.first_program()) || !util::path_exists(*plan.model_path)) {
    summary_log().warn("engine or model not installed, skipping summary");
    return JobEnd::Completed;
  }

  // The checks that skip the summary come before this point, so a skipped one leaves the job's
  // stage and progress as they were.
  enter_summary_stage(stages);
  const auto free_mb = platform::query_free_vram_mb();
  // The label is for the interface and the log. Whether the run uses the GPU is set below from the
  // presence of a GPU program.
  const auto label = summary_runtime_label(plan.gpu_program.has_value(), free_mb, plan.model->need_mb);
  emit_runtime_changed(stages.app, stages.state.current_backend, label);
  summary_log().info("job {}: model={}, backend={}, free={} MB, need={} MB", stages.job.id, plan.model_id,
                     label, free_text(free_mb), plan.model->need_mb);

  summarize::SummaryRequest request;
  request.program = plan.first_program();
  request.model = *plan.model_path;
  request.text = summarize::transcript_text(stages.segments);
  request.instruction = *instruction;
  request.language = plan.language;
  request.threads = stages.threads.threads;
  request.low_priority = stages.threads.below_normal_priority;
  request.gpu = plan.gpu_program.has_value();
  request.paragraph_mode = plan.model->paragraph_mode;
  // Captured by reference: stages outlives the request, which is used up inside this call.
  request.on_progress = [&stages](double x) { summary_progress(stages.app, stages.job, x); };

  // Covers both runs when the CPU build has to step in after the GPU one.
  const auto started = std::chrono::steady_clock::now();
  auto result = run_summary(stages, plan, std::move(request));
  summary_log().info("job {}: took {:.1f}s", stages.job.id,
                     std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count());
  if (!result) {
    // Tested before the warning, because a stop asked for by the user is the one failure that ends
    // the job here; the others are logged and the job goes on to its exports.
    if (result.error().kind == summarize::SummaryFailure::Canceled) return JobEnd::Canceled;
    summary_log().warn("skipped: {}", result.error().text);
    return JobEnd::Completed;
  }
  store_summary(stages, *result);
  return JobEnd::Completed;
}

// What the files are made of, as export_job makes them: the job's row as it stands now (the duration
// that decoding found included), the transcript as stored now (with the speaker names the user gave
// while the summary ran), and the stored summary when export_summary is on (made now, by hand or by an
// earlier run).
struct ExportInputs {
  storage::Job job;
  std::optional<std::vector<storage::Segment>> stored_segments;  // none: the segments in hand
  std::optional<summarize::Summary> summary;
};

std::expected<ExportInputs, JobError> export_inputs(const FinishingStages& stages) {
  // Starts from what is in hand, and each successful read below replaces its part.
  ExportInputs inputs{stages.job, std::nullopt, std::nullopt};
  std::optional<std::string> segments_json;
  std::optional<std::string> summary_json;
  {
    // The block limits the hold of db to the three reads; the JSON, which may be long, is parsed
    // after it.
    auto db = stages.state.db.lock();
    if (!db) {
      // With export_summary on, the stored summary can't be looked up and the job fails rather
      // than write files that may lack it. With it off, what is in hand is enough.
      if (stages.settings.export_summary) return std::unexpected(poisoned_lock_job_error());
      return inputs;  // the record and the segments in hand
    }
    // A row or a transcript that cannot be read (or is gone) leaves what is in hand.
    if (auto row = load_job_by_id(**db, stages.job.id); row && *row) inputs.job = std::move(**row);
    if (auto loaded = storage::load_segments_json(**db, stages.job.id); loaded)
      segments_json = std::move(*loaded);
    if (stages.settings.export_summary) {
      auto loaded = summarize::load_summary_json(**db, stages.job.id);
      if (loaded) summary_json = std::move(*loaded);  // a read error exports without a summary
    }
  }
  if (segments_json) {
    // JSON that does not parse leaves stored_segments empty, and the export falls back to the
    // segments in hand.
    if (auto segments = search::parse_segments(*segments_json)) inputs.stored_segments = std::move(*segments);
  }
  if (!summary_json) return inputs;
  if (auto summary = summarize::deserialize_summary(*summary_json)) inputs.summary = std::move(*summary);
  return inputs;
}

std::expected<void, JobError> export_stage(const FinishingStages& stages, std::string_view language) {
  const auto& formats = stages.settings.auto_export_formats;
  // Returns before db is touched, so without automatic exports a poisoned lock can't fail the job
  // here.
  if (formats.empty()) return {};
  // Read once for the whole loop, so the files of one run agree with each other even if the user
  // edits the transcript meanwhile.
  ZTRY(inputs, export_inputs(stages));
  auto log = util::logger("export");
  for (const std::string& format : formats) {
    auto written = exports::write_exports({stages.settings, inputs.job,
                                           inputs.stored_segments ? *inputs.stored_segments : stages.segments,
                                           inputs.summary, format, language});
    // A format that fails is logged and the next one is still tried.
    if (written) {
      log.info("job {}: saved {}", stages.job.id, *written);
    } else {
      log.warn("job {}: {} not saved: {}", stages.job.id, format, written.error());
    }
  }
  return {};
}

}  // namespace

JobOutcome run_summary_and_exports(const FinishingStages& stages) {
  const SummaryPlan plan = plan_summary(stages);
  auto summarized = summary_stage(stages, plan);
  // An error and a cancel both end the job before anything is exported.
  if (!summarized || *summarized == JobEnd::Canceled) return summarized;
  ZCHECK(export_stage(stages, plan.language));
  return JobEnd::Completed;
}

std::string_view summary_runtime_label(bool gpu_program, std::optional<uint64_t> free_mb, uint64_t need_mb) {
  if (!gpu_program) return "CPU";
  // With need_mb 3000 the bound is 3256: 3256 MB free gives "Vulkan", 3255 gives "GPU+CPU" and 699
  // gives "CPU". This test comes first, so a model with need_mb 300 gets "Vulkan" at 556 MB,
  // although that is below 700.
  if (!free_mb || *free_mb >= need_mb + VRAM_MARGIN_MB) return "Vulkan";
  return *free_mb >= GPU_CPU_MIN_FREE_MB ? "GPU+CPU" : "CPU";
}

void summary_progress(core::AppHandle& app, const storage::Job& job, double x) {
  // Half of the summary, x = 0.5, shows as 0.925 of the job.
  report_job_progress(app, job, summary_job_progress(x));
}

}  // namespace zaltrin::worker
