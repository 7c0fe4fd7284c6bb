#pragma once
// Whether a job works on a file, asked before a watched source is deleted, and the inode of each job's
// file that the question is answered through (jobs.source_inode, kept from the job's addition on, and
// back-filled for the jobs added before it was kept).
#include <cstdint>
#include <string>

#include "core/app_handle.h"

namespace zaltrin::worker {

// Whether a job works on the file at path: a job of this path, or of any path that leads to the same file
// (a link of another name, a second mount, a hard link), found through the inode the job's file had when it
// was added (jobs.source_inode, an index) and confirmed by looking at the job's path now; a job added before
// that was kept is looked at whatever its path. A fault (a poisoned lock, a database error, a source or a
// job's path that cannot be looked at) counts as a job, with a warning under "watch".
[[nodiscard]] bool source_has_job(core::AppState& state, const std::string& path);

// The inode that the import records for a job's path: that of the regular file it leads to, links
// followed; 0 when it leads to none.
int64_t job_file_inode(const std::string& path);

// Gives the jobs added before the inode was kept theirs, a batch at a time: rows read under one short
// hold of db, their paths looked at with no lock held, the inodes written in one transaction.
void backfill_source_inodes(core::AppHandle& app);

}  // namespace zaltrin::worker
