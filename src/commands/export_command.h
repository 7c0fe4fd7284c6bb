#pragma once
// The export menu's command: loads one job's export under the database lock, then writes it without.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "core/app_handle.h"

namespace zaltrin::commands {

// How long an export waits for its write into the output folder. A write of a whole export (a few
// megabytes at most, flushed to the disk and renamed) on a live share, even a slow one, takes a few
// seconds; one past this waits on a share that stopped answering.
inline constexpr std::chrono::seconds EXPORT_BOUND{10};

// The answer of an export whose write has not answered within EXPORT_BOUND, or that would wait behind
// one still waiting past it.
inline constexpr std::string_view EXPORT_NOT_ANSWERED = "the output folder does not answer";

// The full path of the written file. An absent include_summary follows the setting export_summary. A
// missing transcript exports the no-speech text; a missing or unreadable summary exports none. The job
// is read here; the file is written on the output folder's lane, answered with EXPORT_NOT_ANSWERED
// past EXPORT_BOUND: a write so answered that still runs puts nothing in place when the share answers
// again (util/given_up.h), and one still queued then does not start.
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
