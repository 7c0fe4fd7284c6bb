#pragma once
// The commands of stored summaries and of summary presets. Each holds the db lock for its whole body
// and fails with "poisoned lock: another task failed inside" or the database error's text.
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "commands/dispatcher.h"

namespace zaltrin::summarize {

// The job's stored summary in the writer's key order; null when it has none or the stored text does
// not read.
commands::CommandResult job_summary(app::AppHandle& app, const std::string& id);

// {"presets":[...], "defaultId": id or null}
commands::CommandResult list_presets(app::AppHandle& app);
// The new preset.
commands::CommandResult create_preset(app::AppHandle& app, const std::string& name,
                                      const std::string& instruction);
// null; an id that no preset has also succeeds. Jobs and the default keep the id.
commands::CommandResult delete_preset(app::AppHandle& app, const std::string& id);
// null; the id need not name a preset.
commands::CommandResult set_default_preset(app::AppHandle& app, const std::string& id);
// null; a null preset id leaves the job without an automatic summary.
commands::CommandResult set_job_preset(app::AppHandle& app, const std::string& id,
                                       const std::optional<std::string>& preset_id);
// The number of built-in presets added again.
commands::CommandResult restore_default_presets(app::AppHandle& app);

}  // namespace zaltrin::summarize
