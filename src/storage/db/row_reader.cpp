/*
 * Moves single columns of a result row into the caller's variables, with the first failure latched
 * in one shared error. Each public reader first calls check, which stops it once an error is set
 * and otherwise leaves the column's storage class in type_ for the reader to compare. A caller can
 * therefore read a whole row without testing each call and look at error() once at the end, as
 * map_job_row does.
 */
#include "storage/db/row_reader.h"

#include <fmt/format.h>

#include <limits>

#include "util/unicode_text.h"

namespace zaltrin::storage {

void RowReader::text(int col, std::string& out) {
  if (!check(col)) return;
  if (type_ != SQLITE_TEXT) return wrong_type(col);
  read_text(col, out);
}

void RowReader::opt_text(int col, std::optional<std::string>& out) {
  if (!check(col)) return;
  // NULL clears the target, so a value it held before the call does not survive; a failed read
  // leaves it as it was.
  if (type_ == SQLITE_NULL) return out.reset();
  if (type_ != SQLITE_TEXT) return wrong_type(col);
  std::string value;
  if (read_text(col, value)) out = std::move(value);
}

void RowReader::bytes(int col, std::string& out) {
  if (!check(col)) return;
  if (type_ != SQLITE_TEXT) return wrong_type(col);
  out = row_.get_text(col);
}

void RowReader::opt_bytes(int col, std::optional<std::string>& out) {
  if (!check(col)) return;
  if (type_ == SQLITE_NULL) return out.reset();
  if (type_ != SQLITE_TEXT) return wrong_type(col);
  out = row_.get_text(col);
}

void RowReader::int64(int col, int64_t& out) {
  if (!check(col)) return;
  if (type_ != SQLITE_INTEGER) return wrong_type(col);
  out = row_.get_int64(col);
}

void RowReader::opt_int64(int col, std::optional<int64_t>& out) {
  if (!check(col)) return;
  if (type_ == SQLITE_NULL) return out.reset();
  if (type_ != SQLITE_INTEGER) return wrong_type(col);
  out = row_.get_int64(col);
}

void RowReader::real(int col, double& out) {
  if (!check(col)) return;
  if (type_ == SQLITE_FLOAT) {
    out = row_.get_double(col);
  } else if (type_ == SQLITE_INTEGER) {
    // Integers beyond 2^53 in magnitude may be rounded here.
    out = static_cast<double>(row_.get_int64(col));
  } else {
    wrong_type(col);
  }
}

void RowReader::opt_u32(int col, std::optional<uint32_t>& out) {
  if (!check(col)) return;
  if (type_ == SQLITE_NULL) return out.reset();
  if (type_ != SQLITE_INTEGER) return wrong_type(col);
  const int64_t value = row_.get_int64(col);
  // Tested before the cast, which would wrap: -1 would become 4294967295 and 4294967296 would
  // become 0.
  if (value < 0 || value > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
    error_ = DbError{SQLITE_MISMATCH, fmt::format("Integer {} is out of range at index {}, name: {}", value,
                                                  col, row_.column_name(col))};
    return;
  }
  out = static_cast<uint32_t>(value);
}

void RowReader::flag(int col, bool& out) {
  if (!check(col)) return;
  if (type_ != SQLITE_INTEGER) return wrong_type(col);
  out = row_.get_int64(col) != 0;
}

// Must come before any use of type_, which still describes an earlier column when this returns
// false.
bool RowReader::check(int col) {
  if (error_) return false;
  if (col < 0 || col >= row_.column_count()) {
    error_ = DbError{SQLITE_RANGE, fmt::format("Invalid column index: {}", col)};
    return false;
  }
  type_ = row_.column_type(col);
  return true;
}

void RowReader::wrong_type(int col) {
  error_ = column_type_error(row_, col);
}

bool RowReader::read_text(int col, std::string& out) {
  std::string value = row_.get_text(col);
  if (!util::is_valid_utf8(value)) {
    error_ = DbError{SQLITE_MISMATCH, fmt::format("Conversion error from type Text at index: {}, name: {}, "
                                                  "invalid utf-8 sequence",
                                                  col, row_.column_name(col))};
    return false;
  }
  // Assigned only after the UTF-8 test, so a rejected text never reaches the caller.
  out = std::move(value);
  return true;
}

}  // namespace zaltrin::storage
