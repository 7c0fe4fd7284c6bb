#pragma once
// The jobs follow their archive to the folder that holds its mark at a new path
// (storage/mark/archive_move.h): the folder chosen in the settings (commands/system_commands.h), or a watched
// folder met while the storage folder is not there (watch/moved_archive.h).
#include <string>

#include "core/app_handle.h"
#include "core/command_result.h"
#include "storage/mark/archive_move.h"

namespace zaltrin::worker {

// When the database remembers `mark` with folders other than `folder`, points their jobs at the recordings
// found in this one (the samples are read with db free, the rows changed in one transaction) and answers
// {"folder", "found", "missing"}, logged under "storage", with queue:changed sent when any job changed.
// Null when the folder is new to the archive's jobs. A recording there inside a folder holding a mark of
// its own refuses the whole move (storage::TWO_MARKS_IN_ONE_TREE). Run on the folder's lane.
[[nodiscard]] core::CommandResult follow_moved_archive(core::AppHandle& app, const std::string& folder,
                                                       const std::string& mark);

// Points the jobs found at their new paths and answers, logs and tells as above.
[[nodiscard]] core::CommandResult repoint_found(core::AppHandle& app, const std::string& folder,
                                                const storage::FoundRecordings& looked);

}  // namespace zaltrin::worker
