#pragma once
// The archive found again where its owner moved it (storage/mark/archive_move.h,
// worker/upkeep/archive_follow.h): the recordings looked for in a folder the user picks, and those in the
// storage folder that no job names.
#include <string>

#include "commands/call.h"

namespace zaltrin::commands {

// "Look for the recordings in another folder": the jobs whose recordings are not at their paths, looked
// for anywhere in the folder by their size and digest, never by name (storage::find_by_digest), and pointed
// at what is found, in one transaction. The jobs are read here, the folder walked on its lane. Answers
// {"folder", "found", "missing"} as worker::follow_moved_archive does.
[[nodiscard]] core::Staged find_recordings(core::AppHandle& app, const std::string& folder);

// The recordings in the storage folder that no job names (the data folder restored from an older backup
// lacks the jobs made after it), as their paths in walk order (hidden entries and links left out): the
// storage box offers to add them again as jobs, which add_paths does by the import's rules. [] without a
// storage folder, or while the folder at its path is not the storage folder. The jobs are read here, the
// folder walked on its lane.
[[nodiscard]] core::Staged storage_orphans(core::AppHandle& app);

}  // namespace zaltrin::commands
