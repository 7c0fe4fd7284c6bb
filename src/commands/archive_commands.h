#pragma once
// The archive found again where its owner moved it (storage/archive_move.h): the jobs follow the storage
// folder chosen in the settings when it holds the archive's mark at a new path.
#include <string>

#include "commands/call.h"

namespace zaltrin::commands {

// After the folder was chosen and its mark remembered: when the database remembers that mark with other
// folders, points their jobs at the recordings found in this one (on the folder's lane: the samples are read
// with db free, the rows changed in one transaction) and answers {"folder", "found", "missing"}, logged
// under "storage", with queue:changed sent when any job changed. Null when the folder is new to the
// archive's jobs. A recording there inside a folder holding a mark of its own refuses the whole move
// (storage::TWO_MARKS_IN_ONE_TREE).
[[nodiscard]] CommandResult follow_moved_archive(core::AppHandle& app, const std::string& folder,
                                                 const std::string& mark);

// "Look for the recordings in another folder": the jobs whose recordings are not at their paths, looked
// for anywhere in the folder by their size and digest, never by name (storage::find_by_digest), and pointed
// at what is found, in one transaction. The jobs are read here, the folder walked on its lane. Answers
// {"folder", "found", "missing"} as follow_moved_archive does.
[[nodiscard]] core::Staged find_recordings(core::AppHandle& app, const std::string& folder);

// The recordings in the storage folder that no job names (the data folder restored from an older backup
// lacks the jobs made after it), as their paths in walk order (hidden entries and links left out): the
// storage box offers to add them again as jobs, which add_paths does by the import's rules. [] without a
// storage folder, or while the folder at its path is not the storage folder. The jobs are read here, the
// folder walked on its lane.
[[nodiscard]] core::Staged storage_orphans(core::AppHandle& app);

}  // namespace zaltrin::commands
