/*
 * Runs a statement, reads column 0 of its first row and turns prepare or step errors into test
 * failures. The overloads for the application state and for a file only obtain a database and pass
 * it on.
 */
#include "support/sql.h"

#include <gtest/gtest.h>

namespace zaltrin::test {
namespace {

template <class T, class Read>
std::optional<T> query_one(storage::Database& db, std::string_view sql, Read read) {
  auto stmt = db.prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error().message;
    return std::nullopt;
  }
  auto row = stmt->step();
  if (!row) {
    ADD_FAILURE() << sql << ": " << row.error().message;
    return std::nullopt;
  }
  // Past the error check, a false row means that the statement gave no row.
  if (!*row || stmt->is_null(0)) return std::nullopt;
  return read(*stmt);
}

}  // namespace

std::optional<int64_t> query_int(storage::Database& db, std::string_view sql) {
  return query_one<int64_t>(db, sql, [](storage::Statement& s) { return s.get_int64(0); });
}

std::optional<std::string> query_text(storage::Database& db, std::string_view sql) {
  return query_one<std::string>(db, sql, [](storage::Statement& s) { return s.get_text(0); });
}

std::optional<int64_t> query_int(core::AppState& state, std::string_view sql) {
  // The temporary that lock() returns lives to the end of the full expression, so it outlasts the
  // query.
  return query_int(**state.db.lock(), sql);
}

std::optional<std::string> query_text(core::AppState& state, std::string_view sql) {
  return query_text(**state.db.lock(), sql);
}

std::optional<int64_t> query_int(const std::filesystem::path& db_file, std::string_view sql) {
  auto db = storage::open_db(db_file);
  // Returns none without failing the test, unlike a bad statement.
  if (!db) return std::nullopt;
  return query_int(*db, sql);
}

}  // namespace zaltrin::test
