#include "worker/upkeep/job_files_backfill.h"

#include <fmt/format.h>

#include <utility>

#include "storage/db/database.h"
#include "util/try.h"

namespace zaltrin::worker {
namespace {

struct JobFile {
  std::string id;
  std::string source_path;
};

// One batch of the jobs without a value.
struct Batch {
  std::vector<JobFile> jobs;
  size_t rows = 0;         // the rows read, those passed over included
  int64_t last_rowid = 0;  // where the next batch starts
};

// The next rows after `after_rowid`, in row order, of the jobs without a value: at most JOB_FILES_BATCH,
// read under one short hold of db; none when the lock is poisoned or the query fails. Rows whose columns
// are not both text are passed over.
std::optional<Batch> jobs_without(core::AppState& state, std::string_view column, int64_t after_rowid) {
  auto db = state.db.lock();
  if (!db) return std::nullopt;
  auto rows = (*db)->prepare(fmt::format(
      "SELECT rowid, id, source_path FROM jobs WHERE {} IS NULL AND rowid > ?1 ORDER BY rowid LIMIT ?2",
      column));
  if (!rows) return std::nullopt;
  rows->bind_all(after_rowid, static_cast<int64_t>(JOB_FILES_BATCH));
  Batch batch;
  for (;;) {
    auto row = rows->step();
    if (!row) return std::nullopt;
    if (!*row) return batch;
    ++batch.rows;
    batch.last_rowid = rows->get_int64(0);
    if (rows->column_type(1) != SQLITE_TEXT || rows->column_type(2) != SQLITE_TEXT) continue;
    batch.jobs.push_back({rows->get_text(1), rows->get_text(2)});
  }
}

// The value for the job's file, looked at on its lane; none when the look gives none or does not answer
// within the bound.
std::optional<int64_t> look_on_lane(core::AppState& state, const JobColumnFill& fill,
                                    const std::string& path) {
  auto answer = state.executors.look_at_folder({path, fmt::format("value of {}", fill.column),
                                                [look = fill.look, path]() -> core::CommandResult {
                                                  const auto value = look(path);
                                                  return value ? util::Json(*value) : util::Json(nullptr);
                                                }},
                                               core::FOLDER_LOOK_BOUND);
  if (!answer || !*answer || !(*answer)->is_number_integer()) return std::nullopt;
  return (*answer)->get<int64_t>();
}

}  // namespace

bool write_job_values(core::AppState& state, std::string_view column, const std::vector<JobValue>& values) {
  auto db = state.db.lock();
  if (!db) return false;
  auto written = [&]() -> storage::DbResult<void> {
    ZTRY(transaction, storage::Transaction::begin(**db));
    ZTRY(update, (*db)->prepare(fmt::format(
                     "UPDATE jobs SET {0} = ?1 WHERE id = ?2 AND source_path = ?3 AND {0} IS NULL", column)));
    for (const JobValue& job : values) {
      update.reset();
      update.bind_all(job.value, job.id, job.source_path);
      ZCHECK(update.run());
    }
    return transaction.commit();
  }();
  return written.has_value();
}

void backfill_job_column(core::AppHandle& app, const JobColumnFill& fill,
                         const std::function<void()>& before_reading) {
  core::AppState* state = app.try_state();
  if (state == nullptr) return;
  for (int64_t after_rowid = 0;;) {
    const auto batch = jobs_without(*state, fill.column, after_rowid);
    if (!batch || batch->rows == 0) return;
    after_rowid = batch->last_rowid;
    if (before_reading) before_reading();
    std::vector<JobValue> found;
    for (const JobFile& job : batch->jobs) {
      if (auto value = look_on_lane(*state, fill, job.source_path))
        found.push_back({job.id, job.source_path, *value});
    }
    if (!found.empty() && !write_job_values(*state, fill.column, found)) return;
    if (batch->rows < JOB_FILES_BATCH) return;
  }
}

}  // namespace zaltrin::worker
