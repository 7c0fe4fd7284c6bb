/*
 * Matches jobs in the database with recordings that now lie at other paths, then rewrites the
 * paths in the job rows. earlier_folders feeds find_moved_recordings, which tries the same
 * relative name in the new folder; digested_jobs and remembered_marks feed find_by_digest, which
 * walks a picked folder. Either search changes nothing and gives a found list for repoint_jobs,
 * which checks the old path again in SQL, so a job repointed in between is left as it is.
 */
#include "storage/mark/archive_move.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/unique_fd.h"
#include "storage/files/long_path.h"
#include "storage/files/same_contents.h"
#include "storage/mark/copy_digest.h"
#include "storage/mark/storage_mark.h"
#include "util/try.h"

namespace zaltrin::storage {
namespace {

constexpr const char* FOLDERS_SQL = "SELECT folder FROM storage_marks WHERE mark = ?1 AND folder <> ?2";
constexpr const char* JOBS_UNDER_SQL =
    "SELECT id, source_path, sample_digest FROM jobs WHERE source_path >= ?1 AND source_path < ?2";
// Matches no row, without an error, when the job no longer names the old path or when some job,
// even one changed earlier in the same transaction, already names the new one. source_inode is
// cleared so that no inode noted for the old path stays beside the new one.
constexpr const char* REPOINT_SQL =
    "UPDATE jobs SET source_path = ?1, source_inode = NULL WHERE id = ?2 AND source_path = ?3\n"
    "  AND NOT EXISTS (SELECT 1 FROM jobs WHERE source_path = ?1)";

constexpr const char* DIGESTED_SQL =
    "SELECT id, source_path, size_bytes, sample_digest FROM jobs WHERE sample_digest IS NOT NULL";
constexpr const char* MARKS_SQL = "SELECT DISTINCT mark FROM storage_marks";

// Folders deeper than this are not walked up to the end: no real tree comes near it.
constexpr int MAX_FOLDER_DEPTH = 4096;

std::mutex hook_mutex;
std::function<void(size_t)>& repoint_hook() {
  static std::function<void(size_t)> hook;
  return hook;
}
// The hook is copied under the lock and called after its release, so a hook may itself call
// set_repoint_hook without a deadlock.
void run_hook(size_t step) {
  std::function<void(size_t)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = repoint_hook();
  }
  if (hook) hook(step);
}

// "<folder>/", the first text of the paths below the folder.
std::string below(std::string_view folder) {
  std::string text(folder);
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

bool lies_in(std::string_view path, std::string_view folder) {
  return path.starts_with(below(folder));
}

DbResult<std::vector<ArchiveJob>> jobs_under(Database& db, std::string_view folder) {
  const std::string first = below(folder);
  // A text range finds the paths that begin with the folder: for /rec it runs from /rec/ up to but
  // not including /rec0. Unlike in a LIKE pattern, % and _ in a folder name have no special
  // meaning.
  std::string after = first;
  after.back() = '0';  // the byte after '/'
  ZTRY(rows, db.prepare(JOBS_UNDER_SQL));
  rows.bind_all(first, after);
  std::vector<ArchiveJob> jobs;
  for (;;) {
    ZTRY(has_row, rows.step());
    if (!has_row) return jobs;
    jobs.push_back({rows.get_text(0), rows.get_text(1), rows.get_opt_int64(2)});
  }
}

// Whether the folder at path holds a mark of any text.
bool holds_mark(const std::string& folder) {
  platform::UniqueFd at(::open(extended_length_path(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return at.valid() && storage_marker_in(at.get()).value_or(std::nullopt).has_value();
}

// The folders between `folder` (not itself) and the file at `relative` below it that hold a mark, the
// answers kept by folder.
std::optional<std::string> mark_on_the_way(const std::string& folder, const std::string& relative,
                                           std::map<std::string, bool>& known) {
  std::string at = folder;
  const std::filesystem::path parts = std::filesystem::path(relative).parent_path();
  for (const auto& part : parts) {
    at = below(at) + part.string();
    // An entry is filled only when it is new, so a folder is opened once however many files lie
    // below it. For 2024/05/a.wav the folders asked are 2024 and then 2024/05.
    auto [found, fresh] = known.try_emplace(at, false);
    if (fresh) found->second = holds_mark(at);
    if (found->second) return at;
  }
  return std::nullopt;
}

}  // namespace

DbResult<std::vector<EarlierFolder>> earlier_folders(Database& db, std::string_view mark,
                                                     std::string_view folder) {
  const std::string key = storage_folder_key(folder);
  std::vector<std::string> folders;
  {
    ZTRY(rows, db.prepare(FOLDERS_SQL));
    rows.bind_all(std::string(mark), key);
    for (;;) {
      ZTRY(has_row, rows.step());
      if (!has_row) break;
      folders.push_back(rows.get_text(0));
    }
  }
  std::vector<EarlierFolder> earlier;
  for (std::string& old : folders) {
    ZTRY(jobs, jobs_under(db, old));
    // With /a remembered and /a/b as the new folder, a job at /a/b/x is already in place and is
    // dropped, while /a/x stays.
    std::erase_if(jobs, [&](const ArchiveJob& job) { return lies_in(job.path, key); });
    if (!jobs.empty()) earlier.push_back({std::move(old), std::move(jobs)});
  }
  return earlier;
}

FoundRecordings find_moved_recordings(const std::vector<EarlierFolder>& earlier, const std::string& folder) {
  FoundRecordings answer;
  const std::string key = storage_folder_key(folder);
  std::map<std::string, bool> marked;
  for (const EarlierFolder& old : earlier) {
    for (const ArchiveJob& job : old.jobs) {
      // The cut is exact because earlier_folders chose these paths by the same below text: from
      // /old to /new, /old/2024/a.wav loses its first 5 characters and becomes /new/2024/a.wav.
      const std::string relative = job.path.substr(below(old.folder).size());
      const std::string moved = below(key) + relative;
      if (!job.digest || !is_recording(moved, *job.digest)) {
        ++answer.missing;
        continue;
      }
      // Asked only after the file proved to be the recording, so a marked subfolder holding none
      // of these recordings refuses nothing. A refusal drops what was found so far, leaving no
      // partial list to take.
      if (auto other = mark_on_the_way(key, relative, marked)) {
        answer.refused = fmt::format(fmt::runtime(TWO_MARKS_IN_ONE_TREE), key, *other);
        answer.found.clear();
        return answer;
      }
      answer.found.push_back({job.id, job.path, moved});
    }
  }
  return answer;
}

std::optional<std::string> mark_above(const std::string& folder) {
  const std::string key = storage_folder_key(folder);
  platform::UniqueFd at(::open(extended_length_path(key).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::filesystem::path shown = std::filesystem::path(key).lexically_normal();
  for (int depth = 0; at.valid() && depth < MAX_FOLDER_DEPTH; ++depth) {
    // Going up by .. from the open folder follows the real tree even when the path runs through a
    // link. The first step already reaches the parent, so the folder's own mark does not count.
    platform::UniqueFd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here {};
    struct stat above {};
    // The root's .. is the root itself, so equal ids end the walk. A folder that cannot be opened
    // or looked at ends it too, without a refusal.
    if (!up.valid() || ::fstat(at.get(), &here) != 0 || ::fstat(up.get(), &above) != 0 ||
        file_id(above) == file_id(here))
      return std::nullopt;  // the root
    shown = shown.has_relative_path() ? shown.parent_path() : shown;
    if (storage_marker_in(up.get()).value_or(std::nullopt))
      return fmt::format(fmt::runtime(TWO_MARKS_IN_ONE_TREE), shown.string(), key);
    at = std::move(up);
  }
  return std::nullopt;
}

DbResult<std::vector<std::string>> job_paths_under(Database& db, std::string_view folder) {
  ZTRY(jobs, jobs_under(db, storage_folder_key(folder)));
  std::vector<std::string> paths;
  for (ArchiveJob& job : jobs) paths.push_back(std::move(job.path));
  return paths;
}

DbResult<std::vector<DigestedJob>> digested_jobs(Database& db) {
  ZTRY(rows, db.prepare(DIGESTED_SQL));
  std::vector<DigestedJob> jobs;
  for (;;) {
    ZTRY(has_row, rows.step());
    if (!has_row) return jobs;
    jobs.push_back({rows.get_text(0), rows.get_text(1), rows.get_int64(2), rows.get_int64(3)});
  }
}

DbResult<std::vector<std::string>> remembered_marks(Database& db) {
  ZTRY(rows, db.prepare(MARKS_SQL));
  std::vector<std::string> marks;
  for (;;) {
    ZTRY(has_row, rows.step());
    if (!has_row) return marks;
    marks.push_back(rows.get_text(0));
  }
}

FoundRecordings find_by_digest(const std::vector<DigestedJob>& jobs, const std::string& folder,
                               const std::vector<std::string>& marks) {
  FoundRecordings answer;
  std::multimap<int64_t, const DigestedJob*> lost;  // by size
  for (const DigestedJob& job : jobs) {
    struct stat info {};
    // Only a path that names nothing makes a job lost. After another error, such as EACCES, the
    // file may still be there, so the job is neither searched for nor counted as missing.
    if (::stat(extended_length_path(job.path).c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
      lost.emplace(job.size_bytes, &job);
  }
  answer.missing = lost.size();
  if (lost.empty()) return answer;
  std::map<std::string, bool> foreign;  // by folder: whether it holds a mark not remembered
  auto in_foreign_folder = [&](const std::filesystem::path& file) {
    // The kept answer covers one folder alone, so the climb goes on up to the picked folder and
    // includes it: for /pick/a/b/x it asks /pick/a/b, /pick/a and /pick.
    for (std::filesystem::path at = file.parent_path();; at = at.parent_path()) {
      auto [known, fresh] = foreign.try_emplace(at.string(), false);
      if (fresh) {
        platform::UniqueFd held(
            ::open(extended_length_path(at.string()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const auto mark = held.valid() ? storage_marker_in(held.get()).value_or(std::nullopt) : std::nullopt;
        known->second = mark && std::ranges::find(marks, *mark) == marks.end();
      }
      if (known->second) return true;
      if (at.string().size() <= folder.size() || !at.has_relative_path()) return false;
    }
  };
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(
      folder, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    const auto status = walk->symlink_status(error);
    // An entry that cannot be looked at is passed over, and the next successful increment clears
    // error; an error from increment itself ends the walk.
    if (error || !std::filesystem::is_regular_file(status)) continue;
    const int64_t size = static_cast<int64_t>(walk->file_size(error));
    if (error) continue;
    auto [first, last] = lost.equal_range(size);
    if (first == last || in_foreign_folder(walk->path())) continue;
    const auto digest = sampled_digest_of(walk->path().string());
    if (!digest) continue;
    for (auto at = first; at != last; ++at) {
      if (at->second->digest != *digest) continue;
      answer.found.push_back({at->second->id, at->second->path, walk->path().string()});
      // Two lost jobs with equal size and digest need two files, since each match uses up one job
      // and one file. The break is also required because erase makes the iterator invalid.
      lost.erase(at);
      break;
    }
  }
  answer.missing = lost.size();
  return answer;
}

DbResult<size_t> repoint_jobs(Database& db, const std::vector<MovedJob>& moved) {
  ZTRY(transaction, Transaction::begin_writing(db));
  ZTRY(update, db.prepare(REPOINT_SQL));
  size_t changed = 0;
  for (size_t at = 0; at < moved.size(); ++at) {
    run_hook(at);
    update.reset();
    update.bind_all(moved[at].new_path, moved[at].id, moved[at].old_path);
    ZCHECK(update.run());
    // A row the conditions passed over adds nothing, so the answer can be smaller than
    // moved.size().
    changed += static_cast<size_t>(db.changes());
  }
  ZCHECK(transaction.commit());
  run_hook(moved.size());
  return changed;
}

void set_repoint_hook(std::function<void(size_t step)> hook) {
  std::lock_guard lock(hook_mutex);
  repoint_hook() = std::move(hook);
}

}  // namespace zaltrin::storage
