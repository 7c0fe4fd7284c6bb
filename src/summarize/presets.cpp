#include "summarize/presets.h"

#include "storage/settings_store.h"

namespace zaltrin::summarize {
namespace {

bool row_is_preset(const storage::Statement& row) {
  for (int col = 0; col < 3; ++col) {
    if (row.column_type(col) != SQLITE_TEXT) return false;
  }
  return true;
}

bool preset_exists(storage::Database& db, const std::string& id) {
  auto stmt = db.prepare("SELECT id, name, instruction FROM summary_presets WHERE id = ?1");
  if (!stmt) return false;
  stmt->bind(1, id);
  auto row = stmt->step();
  return row && *row && row_is_preset(*stmt);
}

// The first preset of the list; none when the list is empty or any row of it cannot be read.
std::optional<std::string> first_preset_id(storage::Database& db) {
  auto stmt = db.prepare("SELECT id, name, instruction FROM summary_presets ORDER BY sort, created_at");
  if (!stmt) return std::nullopt;
  std::optional<std::string> first;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    if (!row_is_preset(*stmt)) return std::nullopt;
    if (!first) first = stmt->get_text(0);
  }
  return first;
}

}  // namespace

std::optional<std::string> default_preset_id(storage::Database& db) {
  if (auto stored = storage::get_setting(db, "summary_preset"); stored && preset_exists(db, *stored))
    return stored;
  return first_preset_id(db);
}

}  // namespace zaltrin::summarize
