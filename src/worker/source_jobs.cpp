/*
 * Decides whether a file is still claimed by a job, in two stages. A query gathers candidate paths
 * under the database lock, then each path is checked with stat after the lock is released, so a
 * slow drive does not hold up the database. Doubt is answered with true.
 */
#include "worker/source_jobs.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "storage/database.h"
#include "storage/same_contents.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "worker/job_files_backfill.h"

namespace zaltrin::worker {
namespace {

// A row with a NULL inode cannot be ruled out by number, so it is selected for every file.
constexpr const char* JOBS_OF_FILE_SQL =
    "SELECT source_path FROM jobs WHERE source_path = ?1 OR source_inode = ?2 OR source_inode IS NULL";

}  // namespace

bool source_has_job(core::AppState& state, const std::string& path) {
  auto fault = [&](const std::string& text) {
    util::logger("watch").warn("{}: {}", util::utf8_lossy(path), text);
    return true;
  };
  // The source is looked at with the database free.
  struct stat source {};
  if (::stat(path.c_str(), &source) != 0) return fault(util::os_error_text(errno));
  std::vector<std::string> job_paths;
  {
    auto db = state.db.lock();
    if (!db) return fault(util::POISONED_LOCK);
    auto read = [&]() -> storage::DbResult<void> {
      ZTRY(select, (*db)->prepare(JOBS_OF_FILE_SQL));
      select.bind_all(path, static_cast<int64_t>(source.st_ino));
      for (;;) {
        ZTRY(has_row, select.step());
        if (!has_row) return {};
        job_paths.push_back(select.get_text(0));
      }
    }();
    if (!read) return fault(storage::db_error_text(read.error()));
  }
  for (const auto& job_path : job_paths) {
    if (job_path == path) return true;
    struct stat info {};
    if (::stat(job_path.c_str(), &info) == 0) {
      // Inode numbers repeat across devices: two drives can each have an inode 42, so a match from
      // the query still needs this check.
      if (storage::file_id(info) == storage::file_id(source)) return true;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // A path that leads nowhere is passed over; another error, such as EACCES, leaves the
      // question open and ends the search.
      return fault(util::utf8_lossy(job_path) + ": " + util::os_error_text(errno));
    }
  }
  return false;
}

int64_t job_file_inode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<int64_t>(info.st_ino);
}

void backfill_source_inodes(core::AppHandle& app) {
  // The optional is always filled, with 0 for a missing file.
  backfill_job_column(app, {"source_inode", [](const std::string& path) {
                              return std::optional<int64_t>(job_file_inode(path));
                            }});
}

}  // namespace zaltrin::worker
