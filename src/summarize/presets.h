#pragma once
// Summary presets as the import sees them: which preset new jobs get.
#include <optional>
#include <string>

#include "storage/database.h"

namespace zaltrin::summarize {

// The id stored under the settings key summary_preset when a preset with that id exists; otherwise the
// first preset in list order (sort, then created_at); none when there is no preset. Read errors count
// as absent. The caller holds the db lock.
[[nodiscard]] std::optional<std::string> default_preset_id(storage::Database& db);

}  // namespace zaltrin::summarize
