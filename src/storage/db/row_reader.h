#pragma once
// Reads the columns of one result row strictly by storage class: text only from TEXT (and valid UTF-8),
// integers only from INTEGER, reals from REAL or INTEGER. The first column that does not fit is kept as
// the row's error ("Invalid column type Null at index: 1, name: source_path") and later reads do nothing.
// A path or a file name is bytes, as the file system keeps it (an old card's CP1251 name is no UTF-8): it is
// read from TEXT whatever bytes it holds, and shown through util::utf8_lossy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/database.h"

namespace zaltrin::storage {

class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  const std::optional<DbError>& error() const { return error_; }

  void text(int col, std::string& out);
  void opt_text(int col, std::optional<std::string>& out);
  void bytes(int col, std::string& out);
  void opt_bytes(int col, std::optional<std::string>& out);
  void int64(int col, int64_t& out);
  void opt_int64(int col, std::optional<int64_t>& out);
  void real(int col, double& out);
  void opt_u32(int col, std::optional<uint32_t>& out);
  void flag(int col, bool& out);

 private:
  // False when an earlier column failed or the index is beyond the row; remembers the column's class.
  bool check(int col);
  void wrong_type(int col);
  bool read_text(int col, std::string& out);

  const Statement& row_;
  std::optional<DbError> error_;
  int type_ = SQLITE_NULL;
};

}  // namespace zaltrin::storage
