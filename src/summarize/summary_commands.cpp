/*
 * Answers the commands for stored summaries and presets. Each command hands a body to with_db,
 * which locks the shared connection, runs the body and passes its answer on. The bodies call the
 * functions of presets.h and summary.h or run a short statement themselves, and turn a database
 * error into its text with db_failure. Commands with nothing to report answer null.
 */
#include "summarize/summary_commands.h"

#include <fmt/format.h>

#include <utility>

#include "storage/settings/settings_store.h"
#include "summarize/presets.h"
#include "summarize/summary.h"
#include "util/guarded.h"

namespace zaltrin::summarize {
namespace {

std::unexpected<std::string> db_failure(const storage::DbError& error) {
  return std::unexpected(storage::db_error_text(error));
}

// Runs body with the locked connection; a poisoned lock fails the command.
template <class Body>
CommandAnswer with_db(core::AppHandle& app, Body body) {
  // The guard is a local, so the lock lasts until body has returned and its answer is built. Body
  // must not call with_db again while it holds the lock. Of the two stars below, the first unwraps
  // the result of lock() and the second reaches the connection.
  auto db = app.state().db.lock();
  if (!db) return std::unexpected(util::poisoned_lock_error());
  return body(**db);
}

}  // namespace

CommandAnswer job_summary(core::AppHandle& app, const std::string& id) {
  return with_db(app, [&](storage::Database& db) -> CommandAnswer {
    auto json = load_summary_json(db, id);
    if (!json) return db_failure(json.error());
    if (!*json) return nullptr;
    auto summary = deserialize_summary(**json);
    // A stored text that does not parse is answered like a missing summary; the parser's message
    // is dropped.
    if (!summary) return nullptr;
    return summary_to_json(*summary);
  });
}

CommandAnswer list_presets(core::AppHandle& app) {
  return with_db(app, [&](storage::Database& db) -> CommandAnswer {
    auto presets = load_presets(db);
    if (!presets) return db_failure(presets.error());
    util::Json list = util::Json::array();
    for (const auto& preset : *presets) list.push_back(serialize_preset(preset));
    // Read under the same lock as the list, so no other holder of the lock can delete the default
    // between the two reads.
    const auto default_id = default_preset_id(db);
    return util::Json{{"presets", std::move(list)},
                      {"defaultId", default_id ? util::Json(*default_id) : util::Json(nullptr)}};
  });
}

CommandAnswer create_preset(core::AppHandle& app, const std::string& name, const std::string& instruction) {
  // Checked before the lock is taken, so an oversized text never waits for the database. The limit
  // counts bytes: 65536 bytes hold 32768 Cyrillic letters in UTF-8.
  for (const auto& [text, what] : {std::pair{&name, "name"}, {&instruction, "instruction"}}) {
    if (text->size() > MAX_PRESET_TEXT_BYTES) {
      return std::unexpected(
          fmt::format("the preset's {} is too long (at most {} bytes)", what, MAX_PRESET_TEXT_BYTES));
    }
  }
  return with_db(app, [&](storage::Database& db) -> CommandAnswer {
    auto preset = summarize::create_preset(db, name, instruction);
    if (!preset) return db_failure(preset.error());
    return serialize_preset(*preset);
  });
}

CommandAnswer delete_preset(core::AppHandle& app, const std::string& id) {
  return with_db(app, [&](storage::Database& db) -> CommandAnswer {
    // The setting summary_preset is left alone; if it named this preset, default_preset_id falls
    // back to the first one in the list.
    if (auto deleted = db.execute("DELETE FROM summary_presets WHERE id = ?1", id); !deleted) {
      return db_failure(deleted.error());
    }
    return nullptr;
  });
}

CommandAnswer set_default_preset(core::AppHandle& app, const std::string& id) {
  return with_db(app, [&](storage::Database& db) -> CommandAnswer {
    if (auto written = storage::set_setting(db, "summary_preset", id); !written) {
      return db_failure(written.error());
    }
    return nullptr;
  });
}

CommandAnswer set_job_preset(core::AppHandle& app, const std::string& id,
                             const std::optional<std::string>& preset_id) {
  return with_db(app, [&](storage::Database& db) -> CommandAnswer {
    // An unknown job id matches no row and still answers null.
    if (auto updated = db.execute("UPDATE jobs SET preset_id = ?1 WHERE id = ?2", preset_id, id); !updated) {
      return db_failure(updated.error());
    }
    return nullptr;
  });
}

CommandAnswer restore_default_presets(core::AppHandle& app) {
  return with_db(app, [&](storage::Database& db) -> CommandAnswer {
    // After an error no count is answered, though some presets may have been added. Another call
    // skips those by name and adds the rest.
    auto added = summarize::restore_default_presets(db);
    if (!added) return db_failure(added.error());
    return *added;
  });
}

}  // namespace zaltrin::summarize
