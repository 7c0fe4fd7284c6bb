/*
 * Reads and rewrites a job's transcript text as one string, and keeps the edit mark on the job's
 * own row. Each call runs a single statement and opens no transaction, so a caller that must
 * change the text and the mark together has to wrap both in one.
 */
#include "storage/transcript.h"
#include "util/try.h"

namespace zaltrin::storage {

DbResult<std::optional<std::string>> load_segments_json(Database& db, std::string_view job_id) {
  ZTRY(stmt, db.prepare("SELECT segments_json FROM transcripts WHERE job_id = ?1"));
  stmt.bind(1, job_id);
  ZTRY(row, stmt.step());
  if (!row) return std::optional<std::string>{};
  return std::optional<std::string>(stmt.get_text(0));
}

DbResult<void> update_segments_json(Database& db, std::string_view job_id, std::string_view segments_json) {
  ZCHECK(db.execute("UPDATE transcripts SET segments_json = ?1 WHERE job_id = ?2", segments_json, job_id));
  return {};
}

DbResult<std::optional<int64_t>> load_edited_at(Database& db, std::string_view job_id) {
  ZTRY(stmt, db.prepare("SELECT edited_at FROM jobs WHERE id = ?1"));
  stmt.bind(1, job_id);
  ZTRY(row, stmt.step());
  // An unknown job and a NULL mark give the same empty answer.
  if (!row || stmt.is_null(0)) return std::optional<int64_t>{};
  return std::optional<int64_t>(stmt.get_int64(0));
}

DbResult<void> store_edited_at(Database& db, std::string_view job_id, std::optional<int64_t> edited_at) {
  ZCHECK(db.execute("UPDATE jobs SET edited_at = ?1 WHERE id = ?2", edited_at, job_id));
  return {};
}

}  // namespace zaltrin::storage
