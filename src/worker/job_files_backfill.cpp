#include "worker/job_files_backfill.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "storage/database.h"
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

using Found = std::pair<const JobFile*, int64_t>;

// Writes the values found in one transaction, under one hold of db. A row that got its value meanwhile,
// or names another file now, keeps what it has. False when the lock is poisoned or a write fails.
bool write_found(core::AppState& state, std::string_view column, const std::vector<Found>& found) {
  auto db = state.db.lock();
  if (!db) return false;
  auto written = [&]() -> storage::DbResult<void> {
    ZTRY(transaction, storage::Transaction::begin(**db));
    ZTRY(update, (*db)->prepare(fmt::format(
                     "UPDATE jobs SET {0} = ?1 WHERE id = ?2 AND source_path = ?3 AND {0} IS NULL", column)));
    for (const auto& [job, value] : found) {
      update.reset();
      update.bind_all(value, job->id, job->source_path);
      ZCHECK(update.run());
    }
    return transaction.commit();
  }();
  return written.has_value();
}

}  // namespace

void backfill_job_column(core::AppHandle& app, const JobColumnFill& fill,
                         const std::function<void()>& before_reading) {
  core::AppState* state = app.try_state();
  if (state == nullptr) return;
  for (int64_t after_rowid = 0;;) {
    const auto batch = jobs_without(*state, fill.column, after_rowid);
    if (!batch || batch->rows == 0) return;
    after_rowid = batch->last_rowid;
    if (before_reading) before_reading();
    std::vector<Found> found;
    for (const JobFile& job : batch->jobs) {
      if (auto value = fill.look(job.source_path)) found.emplace_back(&job, *value);
    }
    if (!found.empty() && !write_found(*state, fill.column, found)) return;
    if (batch->rows < JOB_FILES_BATCH) return;
  }
}

}  // namespace zaltrin::worker
