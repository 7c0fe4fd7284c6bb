#include "storage/transcript.h"

namespace zaltrin::storage {

DbResult<std::optional<std::string>> load_segments_json(Database& db, std::string_view job_id) {
  auto stmt = db.prepare("SELECT segments_json FROM transcripts WHERE job_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(stmt->get_text(0));
}

DbResult<void> update_segments_json(Database& db, std::string_view job_id, std::string_view segments_json) {
  auto updated =
      db.execute("UPDATE transcripts SET segments_json = ?1 WHERE job_id = ?2", segments_json, job_id);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

}  // namespace zaltrin::storage
