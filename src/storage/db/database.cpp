/*
 * Turns SQLite's C calls into move-only owners that hand errors back as values, and brings a
 * database file up to the current schema on opening. Database compiles the SQL into Statements,
 * which keep the connection pointer to describe a failed step, while Transaction sends its BEGIN,
 * COMMIT and ROLLBACK through Database::exec. A Transaction points at the Database object itself,
 * so that object must neither move nor end before it. open_db configures the connection first and
 * only then runs the migrations, in rising order.
 */
#include "storage/db/database.h"

#include <fmt/format.h>

#include <cstring>

#include "util/try.h"

namespace zaltrin::storage {
namespace {

// The connection remembers only its latest error, so this must run before another call on db
// replaces the message. Without a connection the general text for the code is used.
DbError error_of(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return DbError{code, message != nullptr ? message : sqlite3_errstr(code)};
}

}  // namespace

std::string db_error_text(const DbError& error) {
  return error.message;
}

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

// Needs a current row, and must come before a getter that converts the value: SQLite leaves a
// column's type undefined after a conversion.
DbError column_type_error(const Statement& row, int col) {
  return DbError{SQLITE_MISMATCH,
                 fmt::format("Invalid column type {} at index: {}, name: {}",
                             storage_class_name(row.column_type(col)), col, row.column_name(col))};
}

// ---- Statement ----------------------------------------------------------------------------------

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-assignment would finalize the statement and then keep the dead
  // pointer.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::nullptr_t) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the viewed text may go away before the
  // statement is stepped.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const uint8_t> bytes) {
  // A span whose data pointer is null binds NULL, not a zero-length blob.
  sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

DbResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

DbResult<void> Statement::run() {
  for (;;) {
    ZTRY(row, step());
    // Stops at the first "done": stepping once more would start the statement over.
    if (!row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values; clearing them makes a parameter that is not bound again
  // NULL instead of its value from the last run.
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name != nullptr ? name : "";
}

int Statement::column_type(int col) const {
  return sqlite3_column_type(stmt_, col);
}

int64_t Statement::get_int64(int col) const {
  return sqlite3_column_int64(stmt_, col);
}

double Statement::get_double(int col) const {
  return sqlite3_column_double(stmt_, col);
}

std::string Statement::get_text(int col) const {
  // The text is fetched before its length, because fetching may convert the value to UTF-8 and so
  // change the byte count. Passing the count keeps NUL bytes inside the text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (text == nullptr) return {};
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::vector<uint8_t> Statement::get_blob(int col) const {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  // SQLite answers null for a zero-length blob as well as for NULL, so both come back empty;
  // is_null tells them apart.
  if (data == nullptr) return {};
  return std::vector<uint8_t>(data, data + sqlite3_column_bytes(stmt_, col));
}

std::optional<int64_t> Statement::get_opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_int64(col);
}

std::optional<std::string> Statement::get_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_text(col);
}

namespace {

DbResult<void> bind_status(const Statement& stmt, int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(error_of(sqlite3_db_handle(stmt.handle()), rc));
}

}  // namespace

DbResult<void> bind_checked(Statement& stmt, int index, const std::optional<std::string>& text) {
  if (!text) return bind_status(stmt, sqlite3_bind_null(stmt.handle(), index));
  return bind_status(stmt, sqlite3_bind_text64(stmt.handle(), index, text->data(), text->size(),
                                               SQLITE_TRANSIENT, SQLITE_UTF8));
}

DbResult<void> bind_checked(Statement& stmt, int index, std::optional<int64_t> value) {
  if (!value) return bind_status(stmt, sqlite3_bind_null(stmt.handle(), index));
  return bind_status(stmt, sqlite3_bind_int64(stmt.handle(), index, *value));
}

// ---- Database -----------------------------------------------------------------------------------

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // The v2 close lets a Statement outlive its Database: SQLite keeps the connection until the
    // last statement is finalized.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  sqlite3_close_v2(db_);
}

DbResult<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is compiled; exec is the way to run several.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return Statement(stmt, db_);
}

DbResult<void> Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

int64_t Database::changes() const {
  return sqlite3_changes64(db_);
}

int64_t Database::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

DbError Database::last_error() const {
  return error_of(db_, sqlite3_extended_errcode(db_));
}

// ---- Transaction --------------------------------------------------------------------------------

DbResult<Transaction> Transaction::begin(Database& db) {
  ZCHECK(db.exec("BEGIN DEFERRED"));
  return Transaction(&db);
}

DbResult<Transaction> Transaction::begin_writing(Database& db) {
  ZCHECK(db.exec("BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Transaction::~Transaction() {
  rollback();
}

DbResult<void> Transaction::commit() {
  if (db_ == nullptr) return {};
  auto done = db_->exec("COMMIT");
  // Cleared only on success: after a refused COMMIT the transaction may still be open, so the
  // caller can try again or leave the rollback to the destructor.
  if (done) db_ = nullptr;
  return done;
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  (void)db_->exec("ROLLBACK");  // SQLite rolls back on its own when this fails
  db_ = nullptr;
}

// ---- open_db ------------------------------------------------------------------------------------

namespace {

DbResult<int64_t> read_user_version(Database& db) {
  ZTRY(stmt, db.prepare("PRAGMA user_version"));
  ZTRY(row, stmt.step());
  return row ? stmt.get_int64(0) : 0;
}

// The migration and its number commit together, so a crash or an early return leaves the file at
// the previous number and the whole migration runs again on the next open.
DbResult<void> run_migration(Database& db, int number) {
  ZTRY(transaction, Transaction::begin(db));
  if (auto done = db.exec(migrations()[number - 1]); !done) return done;
  if (auto done = db.exec("PRAGMA user_version = " + std::to_string(number)); !done) return done;
  return transaction.commit();
}

}  // namespace

DbResult<void> use_shared_page_cache(Database& db) {
  // A negative cache_size counts KiB, a positive one pages.
  return db.exec("PRAGMA cache_size = -" + std::to_string(SHARED_PAGE_CACHE_KIB));
}

DbResult<Database> open_db(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // c_str() would end at the NUL and open another, shorter path.
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(DbError{SQLITE_MISUSE, "invalid path: contains a NUL character"});
  }

  sqlite3* handle = nullptr;
  // NOMUTEX leaves out SQLite's own locking, so two threads must not use the connection at the
  // same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(text.c_str(), &handle, flags, nullptr);
  Database db(handle);  // closes the handle on every early return
  // SQLite normally sets the handle even when opening fails, so the message can be read before db
  // closes it.
  if (rc != SQLITE_OK) return std::unexpected(error_of(handle, rc));
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, BUSY_TIMEOUT_MS);

  ZCHECK(db.exec("PRAGMA journal_mode = 'WAL'"));
  // SQLite ignores this setting inside a transaction, so it has to come before the migrations.
  ZCHECK(db.exec("PRAGMA foreign_keys = 'ON'"));
  ZTRY(version, read_user_version(db));
  if (version > SCHEMA_VERSION - 1) return db;

  // A file at version 34 gets 35 and 36; a new file, at 0, gets 1 to 36. A negative version counts
  // as 0.
  for (int number = static_cast<int>(std::max<int64_t>(version, 0)) + 1; number <= SCHEMA_VERSION; ++number) {
    ZCHECK(run_migration(db, number));
  }
  return db;
}

DbResult<int64_t> execute_with_text(Database& db, std::string_view sql, std::string_view text) {
  ZTRY(stmt, db.prepare(sql));
  // This is the highest parameter index, so a statement that uses ?1 twice still counts as 1.
  const int expected = sqlite3_bind_parameter_count(stmt.handle());
  if (expected >= 1) stmt.bind(1, text);
  if (expected != 1) {
    return std::unexpected(DbError{
        SQLITE_RANGE, fmt::format("Wrong number of parameters passed to query. Got 1, needed {}", expected)});
  }
  ZCHECK(stmt.run());
  return db.changes();
}

}  // namespace zaltrin::storage
