#include "commands/settings_commands.h"

#include "storage/settings/settings.h"
#include "storage/settings/settings_store.h"
#include "util/guarded.h"

namespace zaltrin::commands {

CommandResult get_settings(const Call& call) {
  ZTRY(state, call.state());
  auto db = state->db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  return storage::settings_to_json(storage::load_settings(**db, call.app().app_data_dir()));
}

}  // namespace zaltrin::commands
