#pragma once
// The job pipeline: decode, recognise, diarize, store and index one job.
#include "worker/worker_loop.h"

namespace zaltrin::worker {

JobOutcome process_job(app::AppHandle& app, app::AppState& state, storage::Job& job);

}  // namespace zaltrin::worker
