#pragma once
// The export menu's command: loads one job's export under the database lock, then writes it without.
#include <expected>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "core/app_handle.h"

namespace zaltrin::commands {

// The full path of the written file. An absent include_summary follows the setting export_summary. A
// missing transcript exports the no-speech text; a missing or unreadable summary exports none. The job
// is read here; the file is written on the output folder's lane.
[[nodiscard]] core::Staged export_job(core::AppHandle& app, const std::string& id, const std::string& format,
                                      const std::string& lang, std::optional<bool> include_summary);

// The same export written into output_dir in place of the settings' output folder, on the calling
// thread (the terminal's export, which names its folder). The full path of the written file.
[[nodiscard]] std::expected<std::string, std::string> export_job_into(core::AppHandle& app,
                                                                      const std::string& id,
                                                                      const std::string& format,
                                                                      const std::string& lang,
                                                                      const std::string& output_dir);

}  // namespace zaltrin::commands
