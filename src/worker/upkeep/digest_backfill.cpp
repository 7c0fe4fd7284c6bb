/*
 * Runs the shared back-fill on the column sample_digest, with storage::sampled_digest_of reading
 * the files.
 */
#include "worker/upkeep/digest_backfill.h"

#include "storage/mark/copy_digest.h"
#include "worker/upkeep/job_files_backfill.h"

namespace zaltrin::worker {

void backfill_sample_digests(core::AppHandle& app) {
  backfill_job_column(app, {"sample_digest", storage::sampled_digest_of});
}

}  // namespace zaltrin::worker
