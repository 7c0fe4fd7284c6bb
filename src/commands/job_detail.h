#pragma once
// The job detail screen's read: one job with its transcript segments.
#include <string>

#include "commands/dispatcher.h"
#include "core/app_state.h"

namespace zaltrin::commands {

inline constexpr const char* JOB_DETAIL_NOT_FOUND = "задача не найдена";
// What the player's and the export's commands answer for an unknown id.
inline constexpr const char* JOB_NOT_FOUND = "job not found";

// {"job": the job as list_jobs writes it, "segments": the parsed transcript written out again,
// "summaryBeforeEdit": whether the stored summary was made before the user's latest change to the
// transcript}. No transcript, or one that does not parse, gives "segments": []; an unknown id "задача не
// найдена".
[[nodiscard]] CommandResult job_detail(core::AppState& state, const std::string& id);

// The text a running recognition of the job has printed so far, which is not its transcript:
// {"segments": [...], "reachedMs": where it stands}; an unknown job or one with none gives no segments.
[[nodiscard]] CommandResult partial_transcript(core::AppState& state, const std::string& id);

}  // namespace zaltrin::commands
