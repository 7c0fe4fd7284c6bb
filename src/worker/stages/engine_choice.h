#pragma once
// Which recogniser runs a job, with which model and resources; the GPU-to-CPU fallbacks of its run are
// the recognition stage's (recognition_stage.h).
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "asr/asr_types.h"
#include "core/app_handle.h"
#include "models/catalog.h"
#include "platform/display_adapters.h"
#include "storage/db/job.h"
#include "storage/settings/settings.h"
#include "worker/queue/job_state.h"
#include "worker/stages/resources_choice.h"

namespace zaltrin::worker {

// Whether diarization uses the GPU build: gpu on, diarization_on_cpu off, the GPU program present, and
// at least 1312 MB free (or unknown). nvidia-smi is asked only once the rest allows the GPU, so that the
// answer depends on the free memory: afresh for a job's decision, its kept answer for the runtime
// information the front end polls.
bool choose_gpu_diarization(const core::AppHandle& app, bool gpu, bool diarization_on_cpu,
                            platform::VramReading reading = platform::VramReading::Fresh);
std::filesystem::path diarization_gpu_exe(const core::AppHandle& app);

enum class RecogniserKind { Whisper, Gguf, Gigaam };

struct RecogniserChoice {
  RecogniserKind kind = RecogniserKind::Whisper;
  std::string whisper_model_id;                       // the model in use (resolved for every recogniser)
  std::filesystem::path whisper_model_path;           // whisper only
  std::optional<models::TranscribeModel> gguf_model;  // GGUF only
  std::string engine_label() const;                   // "whisper", "transcribe", "gigaam"
  std::string model_label() const;                    // model id, GGUF file name, "model.int8.onnx"
  // The engine part of the stage metric key.
  std::string metric_engine() const;
};

struct ChoiceContext {
  const storage::Job& job;
  const storage::Settings& settings;
  ThreadChoice threads;
  bool diarization_runs = false;
  bool parallel = false;  // parallel diarization for this job
  // The Whisper model the job asked for (storage/settings/job_recognition.h); none: the one in use.
  std::optional<std::string> whisper_model;
};

// The recogniser for the job, or the model_missing / internal error that ends it. Logs the choice.
[[nodiscard]] std::expected<RecogniserChoice, JobError> choose_recogniser(core::AppHandle& app,
                                                                          const ChoiceContext& context);

}  // namespace zaltrin::worker
