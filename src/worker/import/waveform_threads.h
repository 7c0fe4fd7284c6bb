#pragma once
// The threads that draw the waveforms of an import's new jobs, after their rows are committed: counted, so
// that whoever ends the application state first can wait for them.
#include <vector>

#include "audio/waveform.h"
#include "core/app_handle.h"

namespace zaltrin::worker {

// Starts a thread that backfills the waveforms of jobs; a thread that cannot be started is logged, and the
// jobs get their waveform when the worker decodes them.
void start_waveform_thread(core::AppHandle& app, std::vector<audio::WaveformJob> jobs);

// Waits until every waveform thread started by an import has ended. For tests and the headless
// driver, whose application state ends with the process.
void wait_for_waveform_threads();

}  // namespace zaltrin::worker
