/*
 * Runs the recogniser chosen for a job on its decoded WAV and returns its output, a cancellation
 * or a job error. The switch in run_recognition sets up one of three runners, and each gets the
 * live transcript's offset and sink, so a run starts where the kept segments end. Whisper alone is
 * run again here after a failure, up to three runs on one request. The live transcript must have
 * begun by then, as its offset is read while the request is built.
 */
#include "worker/stages/recognition_stage.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "asr/gigaam_runner.h"
#include "asr/transcribe_runner.h"
#include "asr/whisper_runner.h"
#include "core/resources.h"
#include "models/catalog.h"
#include "platform/display_adapters.h"
#include "util/log.h"
#include "util/paths.h"

namespace zaltrin::worker {
namespace fs = std::filesystem;
namespace {

// asr_failed leaves the switch for the last return, which also takes a kind outside the enum.
JobError job_error(const asr::AsrError& error) {
  switch (error.kind) {
    case asr::AsrErrorKind::internal:
      return JobError{ERR_INTERNAL, error.message};
    case asr::AsrErrorKind::model_missing:
      return JobError{ERR_MODEL_MISSING, error.message};
    case asr::AsrErrorKind::asr_failed:
      break;
  }
  return JobError{ERR_ASR_FAILED, error.message};
}

// Changes only the error type: a failure goes through to_job_error, a cancellation stays one, and
// the value is moved out once both are ruled out.
template <class E>
asr::RunOutcome<asr::AsrOutput, JobError> with_job_error(asr::RunOutcome<asr::AsrOutput, E> result,
                                                         auto to_job_error) {
  if (result.is_failed()) return asr::failed(to_job_error(result.error()));
  if (result.is_canceled()) return asr::Canceled{};
  return std::move(result).value();
}

// Whisper with its fallbacks: the Vulkan build (unless the GPU lacks memory), once more without parallel
// diarization, then the CPU build.
asr::RunOutcome<asr::AsrOutput> run_whisper(const RecognitionRequest& run) {
  const fs::path cpu_program = core::resource_path(run.app, asr::WHISPER_DIR) / asr::WHISPER_EXE;
  asr::WhisperRequest request;
  request.program = asr::whisper_exe_path(run.app, run.settings.gpu);
  request.model = run.recogniser.whisper_model_path;
  request.wav = run.temp.wav;
  request.language = run.settings.language;
  request.output_base = run.temp.output_base;
  request.vad_model = asr::whisper_vad_model_path(run.app);
  request.threads = run.threads.threads;
  request.low_priority = run.threads.below_normal_priority;
  request.offset_ms = run.live.offset_ms();
  request.live = run.live.sink();

  const char* label = "CPU";
  // Both paths are normalised as text, so a different spelling such as a/./b does not make the CPU
  // build look like another program. When they match, the memory check is skipped and the label
  // stays CPU.
  if (request.program.lexically_normal() != cpu_program.lexically_normal()) {
    const auto model = models::whisper_model_by_id(run.recogniser.whisper_model_id);
    const uint64_t need = model ? model->need_mb : 2000;
    const auto free = platform::query_free_vram_mb();
    // An unknown free amount does not rule the GPU out. The 256 MB are headroom: with the default
    // need of 2000, 2200 free is below 2256 and selects the CPU build.
    if (free && *free < need + 256) {
      util::logger("asr").info("job {}: not enough VRAM for {} (free {} MB, need {} MB), using CPU",
                               run.job.id, run.recogniser.whisper_model_id, *free, need);
      request.program = cpu_program;
    } else {
      label = "Vulkan";
      request.gpu = true;
    }
  }
  emit_runtime_changed(run.app, run.state.current_backend, label);

  // A run that goes on after kept text reports the share of the recording left to it.
  const double kept = run.decoded_ms > 0
                          ? std::clamp(static_cast<double>(run.live.offset_ms()) / run.decoded_ms, 0.0, 1.0)
                          : 0.0;
  // With kept at 0.25, a fraction of 0.5 gives 0.25 + 0.5 * 0.75 = 0.625 of the transcription
  // share.
  request.on_progress = [&app = run.app, &job = run.job, kept](double fraction) {
    report_job_progress(app, job, (kept + fraction * (1.0 - kept)) * TRANSCRIBE_PROGRESS_SHARE);
  };
  auto result = asr::run_whisper_cli(request, run.state.stop_requested);
  // A cancellation is not a failure, so it returns here and starts no fallback.
  if (!request.gpu || !result.is_failed()) return result;

  util::logger("asr").warn("job {}: whisper gpu failed: {}", run.job.id, result.error());
  // The call itself stops the diarizer; it answers false when none was still running, and the GPU
  // run is then not repeated.
  if (run.stop_parallel_diarization && run.stop_parallel_diarization()) {
    util::logger("asr").warn("job {}: retrying gpu transcription without parallel diarization", run.job.id);
    result = asr::run_whisper_cli(request, run.state.stop_requested);
    if (!result.is_failed()) return result;
  }
  // Without a CPU program on disk the last GPU failure is the result.
  if (!util::path_exists(cpu_program)) return result;
  util::logger("asr").warn("job {}: whisper gpu failed ({}), falling back to whisper cpu", run.job.id,
                           result.error());
  request.program = cpu_program;
  request.gpu = false;
  result = asr::run_whisper_cli(request, run.state.stop_requested);
  // Only a completed run has a value to label.
  if (result.is_completed()) result.value().backend = "CPU";
  emit_runtime_changed(run.app, run.state.current_backend, "CPU");
  return result;
}

}  // namespace

asr::RunOutcome<asr::AsrOutput, JobError> run_recognition(const RecognitionRequest& run) {
  switch (run.recogniser.kind) {
    case RecogniserKind::Whisper:
      return with_job_error(run_whisper(run), [](const std::string& text) {
        return JobError{ERR_ASR_FAILED, text};
      });
    case RecogniserKind::Gguf: {
      // The decoded length is capped at INT64_MAX so that it fits the signed type.
      asr::TranscribeContext context{run.app,
                                     run.job.id,
                                     run.temp.wav,
                                     run.settings.language,
                                     run.threads.threads,
                                     run.threads.below_normal_priority,
                                     run.settings.gpu,
                                     static_cast<int64_t>(std::min<uint64_t>(run.decoded_ms, INT64_MAX)),
                                     nullptr,
                                     run.live.offset_ms(),
                                     run.live.sink()};
      context.on_runtime_label = [&app = run.app, &state = run.state](std::string_view label) {
        emit_runtime_changed(app, state.current_backend, label);
      };
      // The model is dereferenced here, so a choice of this kind must carry one.
      return with_job_error(
          asr::run_transcribe_cli(context, *run.recogniser.gguf_model, run.state.stop_requested), job_error);
    }
    case RecogniserKind::Gigaam: {
      asr::GigaamContext context{run.app,
                                 run.job.id,
                                 run.temp.wav,
                                 run.threads.threads,
                                 run.threads.below_normal_priority,
                                 run.live.offset_ms(),
                                 run.live.sink()};
      return with_job_error(asr::run_gigaam_sherpa(context, run.state.stop_requested), job_error);
    }
  }
  return asr::failed(internal_error("unknown recogniser"));
}

}  // namespace zaltrin::worker
