#pragma once
// Which recogniser runs a job, with which model and resources, and the GPU-to-CPU fallbacks of the
// recognition run.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "asr/asr_types.h"
#include "core/app_handle.h"
#include "models/catalog.h"
#include "storage/job.h"
#include "storage/settings.h"
#include "worker/job_state.h"
#include "worker/resources_choice.h"

namespace zaltrin::worker {

// Free memory of the first GPU in MB from `nvidia-smi`; none when the tool is missing, fails or prints
// anything else.
[[nodiscard]] std::optional<uint64_t> query_free_vram_mb();
// The first line of nvidia-smi's output as a number of MB ("+" allowed); exposed for tests.
[[nodiscard]] std::optional<uint64_t> parse_free_vram(std::string_view output);

// Whether diarization uses the GPU build: gpu on, diarization_on_cpu off, at least 1312 MB free (or
// unknown), and the GPU program present.
bool choose_gpu_diarization(const core::AppHandle& app, bool gpu, bool diarization_on_cpu);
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
};

// The recogniser for the job, or the model_missing / internal error that ends it. Logs the choice.
[[nodiscard]] std::expected<RecogniserChoice, JobError> choose_recogniser(core::AppHandle& app,
                                                                          const ChoiceContext& context);

}  // namespace zaltrin::worker
