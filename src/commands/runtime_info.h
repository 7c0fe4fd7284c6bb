#pragma once
// `runtime_info`: which model and backend the queue uses, its thread count, the largest video memory,
// whether the model is installed, and the real-time factors learned from earlier jobs.
#include "core/app_handle.h"
#include "core/command_result.h"
#include "platform/display_adapters.h"

namespace zaltrin::commands {

// {model, backend, threads, vramMb, modelReady, asrRtfPar, asrRtfSeq, diarizeRtfPar, diarizeRtfSeq}.
// Reads the database in two short holds of its lock and, while holding none, takes nvidia-smi's kept
// answer to the adapter question (`platform::nvidia_smi_answer`: at most one run, cut off at the query
// time limit, whose answer serves for minutes), for the video memory and the free memory alike; its only
// error is the poisoned lock.
[[nodiscard]] core::CommandResult runtime_info(core::AppHandle& app,
                                               const platform::DisplayAdapterSources& adapters = {});

}  // namespace zaltrin::commands
