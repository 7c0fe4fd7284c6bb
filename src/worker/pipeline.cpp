/*
 * Answers every job with an internal error and leaves the job untouched.
 */
#include "worker/pipeline.h"

namespace zaltrin::worker {

JobOutcome process_job(app::AppHandle&, app::AppState&, storage::Job&) {
  return std::unexpected(internal_error(std::string("not implemented: job pipeline")));
}

}  // namespace zaltrin::worker
