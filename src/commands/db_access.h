#pragma once
// The shared connection as command bodies use it: locked with the poisoned-lock text, and database
// results turned into the command's error text.
#include <expected>
#include <string>
#include <type_traits>

#include "core/app_state.h"
#include "storage/db/database.h"

namespace zaltrin::commands {

using DbLock = util::Guarded<storage::Database>::Lock;

// Locks AppState::db; "poisoned lock: another task failed inside" when a holder failed inside.
[[nodiscard]] inline std::expected<DbLock, std::string> lock_db(core::AppState& state) {
  auto db = state.db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  return std::move(*db);
}

using storage::db_text;

}  // namespace zaltrin::commands
