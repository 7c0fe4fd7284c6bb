#pragma once
// A small RAII layer over the SQLite C API, and open_db, which opens the application database and
// brings its schema to the current version.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zaltrin::storage {

inline constexpr const char* DB_FILE_NAME = "zlt.db";
inline constexpr int SCHEMA_VERSION = 36;
inline constexpr int BUSY_TIMEOUT_MS = 5000;
// The page cache of the application's shared connection, in KiB (allocated as pages are read). Word
// searches revisit the same pages every time: the chunk index, the first page of every transcript, the
// full-text index's document sizes; in a large archive they no longer fit SQLite's default 2 MiB.
inline constexpr int64_t SHARED_PAGE_CACHE_KIB = 131072;

struct DbError {
  int code = SQLITE_ERROR;  // extended result code; SQLITE_MISUSE for paths refused before SQLite
  std::string message;
};

template <class T>
using DbResult = std::expected<T, DbError>;

// The display text of a database error: SQLite's own message.
std::string db_error_text(const DbError& error);

// The result with a database error replaced by its display text.
template <class T>
[[nodiscard]] std::expected<T, std::string> db_text(DbResult<T> result) {
  if (!result) return std::unexpected(db_error_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

class Statement;
// "Null", "Integer", "Real", "Text" or "Blob".
std::string_view storage_class_name(int type);
// A column of the current row holds a storage class its reader cannot take:
// "Invalid column type Text at index: 0, name: waveform".
DbError column_type_error(const Statement& row, int col);

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), next_index_(other.next_index_) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding by 1-based index.
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, uint32_t value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind_blob(int index, std::span<const uint8_t> bytes);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, nullptr);
  }

  // Binds every argument in order, starting at index 1.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // One step: true when a row is ready, false when the statement is done.
  [[nodiscard]] DbResult<bool> step();
  // Steps to the end, ignoring rows.
  [[nodiscard]] DbResult<void> run();
  void reset();

  int column_count() const;
  std::string column_name(int col) const;
  int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  bool is_null(int col) const { return column_type(col) == SQLITE_NULL; }
  int64_t get_int64(int col) const;
  double get_double(int col) const;
  std::string get_text(int col) const;
  std::vector<uint8_t> get_blob(int col) const;
  [[nodiscard]] std::optional<int64_t> get_opt_int64(int col) const;
  std::optional<std::string> get_opt_text(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  DbError error_here() const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  int next_index_ = 1;
};

class Database {
 public:
  Database() = default;
  explicit Database(sqlite3* db) : db_(db) {}
  Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  [[nodiscard]] DbResult<Statement> prepare(std::string_view sql);
  // Runs one or more statements as one batch.
  [[nodiscard]] DbResult<void> exec(std::string_view sql);

  // Prepares, binds and runs a statement that returns no rows; answers the number of changed rows.
  template <class... Args>
  [[nodiscard]] DbResult<int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_all(args...);
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
    return changes();
  }

  int64_t changes() const;
  int64_t last_insert_rowid() const;
  DbError last_error() const;

 private:
  sqlite3* db_ = nullptr;
};

// A "BEGIN DEFERRED" transaction that rolls back unless committed.
class Transaction {
 public:
  [[nodiscard]] static DbResult<Transaction> begin(Database& db);
  // A "BEGIN IMMEDIATE" one, for writes to the search chunks: it takes the write lock at once, waiting for
  // it the busy timeout as every writer does. (In a deferred transaction a write to a table that the
  // full-text index follows by triggers is refused at once while another connection holds the lock: the
  // index's read comes first, and a read that wants to write is not made to wait.)
  [[nodiscard]] static DbResult<Transaction> begin_writing(Database& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  [[nodiscard]] DbResult<void> commit();
  void rollback();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

// Binds like Statement::bind but reports what SQLite refuses (a text longer than it takes, an index
// beyond the statement's parameters) as the connection's error. None binds NULL.
[[nodiscard]] DbResult<void> bind_checked(Statement& stmt, int index, const std::optional<std::string>& text);
[[nodiscard]] DbResult<void> bind_checked(Statement& stmt, int index, std::optional<int64_t> value);

// Gives a connection the page cache of the shared connection (SHARED_PAGE_CACHE_KIB).
[[nodiscard]] DbResult<void> use_shared_page_cache(Database& db);

// Prepares one statement, binds the text to ?1 and runs it; answers the number of rows changed. A
// statement whose parameter count is not exactly 1 fails with an invalid-parameter-count error.
[[nodiscard]] DbResult<int64_t> execute_with_text(Database& db, std::string_view sql, std::string_view text);

// Opens (creating when missing) the database file, sets WAL mode, foreign keys and the busy timeout,
// and runs every migration the file has not had yet, each in its own transaction.
[[nodiscard]] DbResult<Database> open_db(const std::filesystem::path& path);

// The migration texts, migration N at index N-1.
std::span<const std::string> migrations();

}  // namespace zaltrin::storage
