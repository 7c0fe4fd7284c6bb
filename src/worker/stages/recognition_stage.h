#pragma once
// The recognition stage of a job: the recogniser that engine_choice.h chose, run on the decoded WAV, going
// on after the segments a run cut short kept (live_transcript.h): Whisper with its fallbacks (the Vulkan
// build unless the GPU lacks the memory, once more without parallel diarization, then the CPU build), the
// GGUF models through transcribe-cli, GigaAM. Its progress is the job's, its failures the job's errors.
#include <cstdint>
#include <functional>

#include "asr/asr_types.h"
#include "core/app_handle.h"
#include "storage/db/job.h"
#include "storage/settings/settings.h"
#include "worker/queue/job_state.h"
#include "worker/stages/engine_choice.h"
#include "worker/stages/live_transcript.h"
#include "worker/stages/resources_choice.h"

namespace zaltrin::worker {

struct RecognitionRequest {
  core::AppHandle& app;
  core::AppState& state;  // the stop flag and the runtime shown
  const storage::Job& job;
  const storage::Settings& settings;  // with the job's own recognition in place
  ThreadChoice threads;
  const RecogniserChoice& recogniser;
  const TempFiles& temp;
  uint64_t decoded_ms = 0;  // the length of the decoded recording
  LiveTranscript& live;
  // Stops the diarizer that runs beside recognition, which then runs after it; false when none runs any
  // more. A failed Whisper run on the GPU is tried once more so before the CPU build.
  std::function<bool()> stop_parallel_diarization;
};

// The chosen recogniser's run; the GGUF and GigaAM runners set their runtime labels through the sink.
[[nodiscard]] asr::RunOutcome<asr::AsrOutput, JobError> run_recognition(const RecognitionRequest& request);

}  // namespace zaltrin::worker
