#pragma once
// The commands of stored summaries and of summary presets. Each holds the db lock for its whole body
// and fails with "poisoned lock: another task failed inside" or the database error's text.
#include <expected>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "util/json_reader.h"

namespace zaltrin::summarize {

// A command's JSON answer or its error text (the dispatcher's CommandResult).
using CommandAnswer = std::expected<util::Json, std::string>;

// The job's stored summary in the writer's key order; null when it has none or the stored text does
// not read.
CommandAnswer job_summary(core::AppHandle& app, const std::string& id);

// {"presets":[...], "defaultId": id or null}
CommandAnswer list_presets(core::AppHandle& app);
// The new preset.
CommandAnswer create_preset(core::AppHandle& app, const std::string& name, const std::string& instruction);
// null; an id that no preset has also succeeds. Jobs and the default keep the id.
CommandAnswer delete_preset(core::AppHandle& app, const std::string& id);
// null; the id need not name a preset.
CommandAnswer set_default_preset(core::AppHandle& app, const std::string& id);
// null; a null preset id leaves the job without an automatic summary.
CommandAnswer set_job_preset(core::AppHandle& app, const std::string& id,
                             const std::optional<std::string>& preset_id);
// The number of built-in presets added again.
CommandAnswer restore_default_presets(core::AppHandle& app);

}  // namespace zaltrin::summarize
