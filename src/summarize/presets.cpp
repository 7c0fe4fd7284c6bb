/*
 * Keeps the summary presets in the summary_presets table and picks the default one. Reads pass
 * each row through preset_from_row, and writes go through insert_preset, which stamps the creation
 * time. Database errors mostly travel up through ZTRY and ZCHECK, while next_sort and
 * default_preset_id fall back to a usable value instead. Seeding fills only an empty table,
 * whereas restoring adds back the built-ins whose names are absent.
 */
#include "summarize/presets.h"

#include <fmt/format.h>

#include <algorithm>

#include "storage/settings/settings_store.h"
#include "summarize/builtin_presets.h"
#include "util/time.h"
#include "util/try.h"
#include "util/uuid.h"

namespace zaltrin::summarize {
namespace {

// The column order here and in SELECT_PRESETS must match the indexes 0 to 2 that preset_from_row
// reads.
constexpr std::string_view SELECT_PRESET = "SELECT id, name, instruction FROM summary_presets WHERE id = ?1";
constexpr std::string_view SELECT_PRESETS =
    "SELECT id, name, instruction FROM summary_presets ORDER BY sort, created_at";
constexpr std::string_view INSERT_PRESET =
    "INSERT INTO summary_presets (id, name, instruction, sort, created_at) VALUES (?1, ?2, ?3, ?4, ?5)";

const char* column_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_BLOB:
      return "Blob";
    case SQLITE_NULL:
      return "Null";
    default:
      return "Text";
  }
}

// A clock set before 1970 yields 0 rather than a negative time.
int64_t created_now_ms() {
  return std::max<int64_t>(util::now_ms(), 0);
}

// One more than the largest sort (1 on an empty table); 0 when it cannot be read.
int64_t next_sort(storage::Database& db) {
  // MAX over no rows is NULL, which COALESCE turns into 0. With sorts 0, 1 and 2 the result is 3,
  // so a new preset lands last.
  auto stmt = db.prepare("SELECT COALESCE(MAX(sort), 0) + 1 FROM summary_presets");
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  return stmt->get_int64(0);
}

storage::DbResult<void> insert_preset(storage::Database& db, const Preset& preset, int64_t sort) {
  ZCHECK(db.execute(INSERT_PRESET, preset.id, preset.name, preset.instruction, sort, created_now_ms()));
  return {};
}

}  // namespace

// Needs a statement whose last step produced a row. SQLite may hold another type than the declared
// one, so each column is checked first: a NULL instruction gives "Invalid column type Null at
// index: 2, name: instruction".
storage::DbResult<Preset> preset_from_row(const storage::Statement& row) {
  for (int col = 0; col < 3; ++col) {
    if (const int type = row.column_type(col); type != SQLITE_TEXT) {
      return std::unexpected(
          storage::DbError{SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {}",
                                                        column_type_name(type), col, row.column_name(col))});
    }
  }
  return Preset{row.get_text(0), row.get_text(1), row.get_text(2)};
}

storage::DbResult<std::optional<Preset>> get_preset(storage::Database& db, std::string_view id) {
  ZTRY(stmt, db.prepare(SELECT_PRESET));
  stmt.bind(1, id);
  ZTRY(row, stmt.step());
  // An unknown id is a success holding an empty optional, distinct from a database error.
  if (!row) return std::optional<Preset>();
  ZTRY(preset, preset_from_row(stmt));
  return std::optional<Preset>(std::move(preset));
}

storage::DbResult<std::vector<Preset>> load_presets(storage::Database& db) {
  ZTRY(stmt, db.prepare(SELECT_PRESETS));
  std::vector<Preset> presets;
  for (;;) {
    ZTRY(row, stmt.step());
    if (!row) return presets;
    // One malformed row fails the whole load; it is not skipped.
    ZTRY(preset, preset_from_row(stmt));
    presets.push_back(std::move(preset));
  }
}

// The stored setting counts only while its preset can still be read; otherwise the first preset in
// sort order is chosen, and none when the table is empty or cannot be loaded.
std::optional<std::string> default_preset_id(storage::Database& db) {
  if (auto stored = storage::get_setting(db, "summary_preset")) {
    auto preset = get_preset(db, *stored);
    if (preset && *preset) return stored;
  }
  auto presets = load_presets(db);
  if (!presets || presets->empty()) return std::nullopt;
  return presets->front().id;
}

storage::DbResult<void> seed_default_presets(storage::Database& db) {
  ZTRY(count, db.prepare("SELECT COUNT(*) FROM summary_presets"));
  ZTRY(row, count.step());
  if (row && count.get_int64(0) > 0) return {};
  for (size_t index = 0; index < BUILTIN_PRESETS.size(); ++index) {
    // The index serves as the sort value, so the first built-in gets 0 and leads the list.
    const Preset preset{builtin_preset_id(index), std::string(BUILTIN_PRESETS[index].name),
                        std::string(BUILTIN_PRESETS[index].instruction)};
    if (auto inserted = insert_preset(db, preset, static_cast<int64_t>(index)); !inserted) return inserted;
  }
  return {};
}

util::Json serialize_preset(const Preset& preset) {
  return util::Json{{"id", preset.id}, {"name", preset.name}, {"instruction", preset.instruction}};
}

storage::DbResult<Preset> create_preset(storage::Database& db, std::string_view name,
                                        std::string_view instruction) {
  Preset preset{util::uuid_v7(), std::string(name), std::string(instruction)};
  // If next_sort falls back to 0 the insert is still tried, and its own error is what the caller
  // sees.
  ZCHECK(insert_preset(db, preset, next_sort(db)));
  return preset;
}

storage::DbResult<int64_t> restore_default_presets(storage::Database& db) {
  ZTRY(presets, load_presets(db));
  int64_t added = 0;
  for (const auto& builtin : BUILTIN_PRESETS) {
    // Presence is judged by exact name alone: a built-in with an edited instruction is left as it
    // is, while a renamed one is added again.
    const bool present = std::any_of(presets.begin(), presets.end(),
                                     [&](const Preset& preset) { return preset.name == builtin.name; });
    if (present) continue;
    // Asked anew for each insert, so restored presets follow one another at the end: after a
    // largest sort of 4 they get 5, then 6.
    const int64_t sort = next_sort(db);
    // A renamed built-in may still carry its seeded id, so the restored copy takes a fresh one.
    const Preset preset{util::uuid_v7(), std::string(builtin.name), std::string(builtin.instruction)};
    ZCHECK(insert_preset(db, preset, sort));
    ++added;
  }
  return added;
}

}  // namespace zaltrin::summarize
