#pragma once
// Gives the jobs added before their recordings' digests were kept (storage/mark/copy_digest.h) theirs, read
// from their files as the other back-fills read (worker/upkeep/job_files_backfill.h). A job whose file is
// away keeps none and is tried again at the next start.
#include "core/app_handle.h"

namespace zaltrin::worker {

void backfill_sample_digests(core::AppHandle& app);

}  // namespace zaltrin::worker
