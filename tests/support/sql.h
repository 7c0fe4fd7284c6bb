#pragma once
// One-value queries for tests: the first column of the first row, none when there is no row or it is
// NULL. A statement that fails fails the test.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "storage/db/database.h"

namespace zaltrin::test {

std::optional<int64_t> query_int(storage::Database& db, std::string_view sql);
std::optional<std::string> query_text(storage::Database& db, std::string_view sql);
std::optional<int64_t> query_int(core::AppState& state, std::string_view sql);
std::optional<std::string> query_text(core::AppState& state, std::string_view sql);
// The database file (a running driver's) opened for the one query; none also when it cannot be opened.
std::optional<int64_t> query_int(const std::filesystem::path& db_file, std::string_view sql);

}  // namespace zaltrin::test
