#include "worker/removal/source_jobs.h"

#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "storage/db/database.h"
#include "storage/files/same_contents.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "worker/upkeep/job_files_backfill.h"

namespace zaltrin::worker {
namespace {

// The answers of a look that are final: the path leads to no file, now or later while it stays as it is.
bool leads_to_no_file(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR || error_number == ELOOP ||
         error_number == ENAMETOOLONG;
}

constexpr const char* JOBS_OF_FILE_SQL =
    "SELECT id, source_path, source_inode FROM jobs WHERE source_path = ?1 OR source_inode = ?2 OR "
    "source_inode IS NULL";

struct JobOfFile {
  std::string id;
  std::string path;
  bool inode_known = false;
};

// Which file a job's path leads to now.
struct JobFile {
  storage::FileId id;
  bool regular = false;
};

// What a job's path leads to now: none for no file (none there, or a path that can lead to none: a link
// loop, a name too long). A path that cannot be looked at otherwise (a share that was cut off included:
// its file may come back) is the error.
std::expected<std::optional<JobFile>, std::string> file_at(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return JobFile{storage::file_id(info), S_ISREG(info.st_mode)};
  if (leads_to_no_file(errno)) return std::nullopt;
  return std::unexpected(util::os_error_text(errno));
}

}  // namespace

bool source_has_job(core::AppState& state, const std::string& path) {
  auto fault = [&](const std::string& text) {
    util::logger("watch").warn("{}: {}", util::utf8_lossy(path), text);
    return true;
  };
  // The source is looked at with the database free.
  struct stat source {};
  if (::stat(path.c_str(), &source) != 0) return fault(util::os_error_text(errno));
  std::vector<JobOfFile> jobs;
  {
    auto db = state.db.lock();
    if (!db) return fault(util::POISONED_LOCK);
    auto read = [&]() -> storage::DbResult<void> {
      ZTRY(select, (*db)->prepare(JOBS_OF_FILE_SQL));
      select.bind_all(path, static_cast<int64_t>(source.st_ino));
      for (;;) {
        ZTRY(has_row, select.step());
        if (!has_row) return {};
        jobs.push_back({select.get_text(0), select.get_text(1), select.column_type(2) != SQLITE_NULL});
      }
    }();
    if (!read) return fault(storage::db_error_text(read.error()));
  }
  bool has_job = false;
  std::vector<JobValue> found;  // the inodes of jobs that had none: what their paths lead to now
  for (const auto& job : jobs) {
    if (job.path == path) {
      has_job = true;
      break;
    }
    auto answer = state.executors.look_at_folder(
        core::LaneWork<std::optional<JobFile>>{job.path, "job file", [p = job.path] { return file_at(p); }},
        core::FOLDER_LOOK_BOUND);
    // A look that did not answer (its share does not, or its lane has no thread) tells nothing: the job's
    // file may be the source, so the source stays, as for a fault.
    if (!answer) {
      has_job = fault(util::utf8_lossy(job.path) + ": no answer");
      break;
    }
    if (!*answer) {
      has_job = fault(util::utf8_lossy(job.path) + ": " + answer->error());
      break;
    }
    const std::optional<JobFile>& file = **answer;
    if (file && file->id == storage::file_id(source)) {
      has_job = true;
      break;
    }
    if (!job.inode_known)
      found.push_back({job.id, job.path, file && file->regular ? static_cast<int64_t>(file->id.inode) : 0});
  }
  if (!found.empty()) (void)write_job_values(state, "source_inode", found);  // else looked at again next time
  return has_job;
}

std::optional<int64_t> job_file_inode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return leads_to_no_file(errno) ? std::optional<int64_t>(0) : std::nullopt;
  return S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_ino) : 0;
}

void backfill_source_inodes(core::AppHandle& app) {
  backfill_job_column(app, {"source_inode", job_file_inode});
}

}  // namespace zaltrin::worker
