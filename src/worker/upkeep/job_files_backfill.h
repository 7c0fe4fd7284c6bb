#pragma once
// Back-fills of a column of jobs that is read from each job's file (its recording time, the inode it had):
// the jobs added before the column was kept, or whose file could not be read then. One way for all of
// them: a batch of JOB_FILES_BATCH jobs at a time in row order, read under one short hold of db; each file
// looked at on its folder lane (core/folder_lanes.h) with no lock held, waited for at most
// core::FOLDER_LOOK_BOUND, so that a share that does not answer holds up only its own jobs (they keep no
// value, for the next start); the values written under another hold in one transaction, each only to a
// row that still has none and names the same file; db is free between the holds.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"

namespace zaltrin::worker {

inline constexpr size_t JOB_FILES_BATCH = 500;

struct JobColumnFill {
  std::string_view column;  // a name of the jobs table, written into the statements: the code's own
  // The value for the file at a job's path; none leaves the row without one. Run on the file's lane, and
  // kept there after the back-fill has given up waiting for it.
  std::function<std::optional<int64_t>(const std::string& path)> look;
};

// Fills the column of every job that has none. A poisoned lock or a failed read or write ends the pass;
// the batches written before stay. `before_reading` runs just before each batch's files are looked at
// (tests). Writes no log line and sends no event.
void backfill_job_column(core::AppHandle& app, const JobColumnFill& fill,
                         const std::function<void()>& before_reading = {});

// A value found for a job's file, with the job as it was read.
struct JobValue {
  std::string id;
  std::string source_path;
  int64_t value = 0;
};

// Writes the values in one transaction under one hold of db, each only to a row that still has none and
// names the same file. False when the lock is poisoned or a write fails.
[[nodiscard]] bool write_job_values(core::AppState& state, std::string_view column,
                                    const std::vector<JobValue>& values);

}  // namespace zaltrin::worker
