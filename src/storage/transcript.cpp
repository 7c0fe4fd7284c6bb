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

}  // namespace zaltrin::storage
