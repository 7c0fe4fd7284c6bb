#pragma once
// The archive moved with its owner: its storage folder copied to another drive (cp -a, rsync -a), or its
// drive mounted at another path. The folder holding the archive's mark (storage_mark.h) at a new path is
// the same storage folder, and its jobs follow it: each job whose recording lay in a folder the database
// remembers with that mark is pointed at the same relative name in the new folder, but only where the file
// there is that recording (its size and sampled bytes, storage/mark/copy_digest.h); a job whose recording is
// not found there, or whose digest is not known yet, keeps its path. Only paths in the database change: no
// file is moved, renamed or deleted, and all of them change in one transaction, so a crash at any moment
// leaves every job at its old path or at its new, verified one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/database.h"

namespace zaltrin::storage {

// A job whose recording lay in one of the archive's earlier folders.
struct ArchiveJob {
  std::string id;
  std::string path;
  std::optional<int64_t> digest;
};

// The archive's jobs in folders the database remembers with that mark other than `folder`, as they lie
// there; none lying in `folder` (the new one may lie inside an old one). Each with the folder it lay in.
struct EarlierFolder {
  std::string folder;
  std::vector<ArchiveJob> jobs;
};
[[nodiscard]] DbResult<std::vector<EarlierFolder>> earlier_folders(Database& db, std::string_view mark,
                                                                   std::string_view folder);

// A job found at its new path.
struct MovedJob {
  std::string id;
  std::string old_path;
  std::string new_path;
};
struct FoundRecordings {
  std::vector<MovedJob> found;
  size_t missing = 0;
  // Why nothing may be taken: a recording found lies in a folder that holds a mark of its own (two
  // archives' marks in one tree).
  std::optional<std::string> refused;
};

// Looks for each job's recording under `folder` at its name relative to the earlier folder (reads each
// candidate's samples; takes no lock).
[[nodiscard]] FoundRecordings find_moved_recordings(const std::vector<EarlierFolder>& earlier,
                                                    const std::string& folder);

inline constexpr std::string_view TWO_MARKS_IN_ONE_TREE =
    "two storage folders' marks in one tree: {} and {} each hold a .zaltrin-storage";

// Refusal text when a folder above `folder` holds a mark (any archive's): a storage folder inside another
// one would be two archives' marks in one tree. None otherwise.
[[nodiscard]] std::optional<std::string> mark_above(const std::string& folder);

// The paths of the jobs whose recordings lie below the folder (by the path's text).
[[nodiscard]] DbResult<std::vector<std::string>> job_paths_under(Database& db, std::string_view folder);

// A job whose recording is looked for by its bytes in a folder the user picks.
struct DigestedJob {
  std::string id;
  std::string path;
  int64_t size_bytes = 0;
  int64_t digest = 0;
};
// Every job with a digest, and every mark the database remembers (this archive's, at any path).
[[nodiscard]] DbResult<std::vector<DigestedJob>> digested_jobs(Database& db);
[[nodiscard]] DbResult<std::vector<std::string>> remembered_marks(Database& db);

// The jobs whose recordings are not at their paths now, looked for anywhere below `folder` (links not
// followed) by size and digest, never by name: a file is taken for at most one job, and never one inside a
// folder holding a mark the database does not remember (another archive's).
[[nodiscard]] FoundRecordings find_by_digest(const std::vector<DigestedJob>& jobs, const std::string& folder,
                                             const std::vector<std::string>& marks);

// Points each job at its new path, in one transaction, where the job still names its old path and no other
// job names the new one. Answers how many were changed.
[[nodiscard]] DbResult<size_t> repoint_jobs(Database& db, const std::vector<MovedJob>& moved);

// For tests: a hook run before each job's row is changed (its index) and after the commit (the count).
void set_repoint_hook(std::function<void(size_t step)> hook);

}  // namespace zaltrin::storage
