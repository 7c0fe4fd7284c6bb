#pragma once
// Whether a job works on a file, asked before a watched source is deleted, and the inode of each job's
// file that the question is answered through (jobs.source_inode, kept from the job's addition on, and
// back-filled for the jobs added before it was kept).
#include <cstdint>
#include <optional>
#include <string>

#include "core/app_handle.h"

namespace zaltrin::worker {

// Whether a job works on the file at path: a job of this path, or of any path that leads to the same file
// now (a link of another name, a second mount, a hard link), found through the inode the job's file had
// when it was added (jobs.source_inode, an index) and confirmed by looking at the job's path now; a job
// whose inode is not known yet is looked at whatever its path, once: what the look finds is kept as its
// inode (0 for no file), so that a job whose file is gone costs nothing from then on.
//
// The source is looked at here (its own folder's wait); every job's path on its folder lane, waited for at
// most core::FOLDER_LOOK_BOUND, so that the decision never waits on another mount. A look has three
// answers: a file (which), no file (none there, a link loop, a name too long: final for that path), and
// unknown (no answer within the bound, a lane that has no thread for it, a share cut off). Unknown counts
// as a job, as a fault does (a poisoned lock, a database error, a path that cannot be looked at), with a
// warning under "watch": the source stays until its job's file answers.
[[nodiscard]] bool source_has_job(core::AppState& state, const std::string& path);

// The inode that the import records for a job's path: that of the regular file it leads to, links
// followed; 0 when it leads to none (no file, or not a regular one); none when the file could not be
// looked at (a share cut off, a folder that may not be read), which leaves it to be found later. A link
// loop and a name too long lead to none (0).
std::optional<int64_t> job_file_inode(const std::string& path);

// Gives the jobs added before the inode was kept theirs (worker/upkeep/job_files_backfill.h).
void backfill_source_inodes(core::AppHandle& app);

}  // namespace zaltrin::worker
