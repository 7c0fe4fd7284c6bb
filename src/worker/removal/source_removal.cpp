#include "worker/removal/source_removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "storage/copies/copy_to_storage.h"
#include "storage/files/long_path.h"
#include "storage/files/same_contents.h"
#include "storage/mark/storage_folder.h"
#include "util/files.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/said_once.h"
#include "util/time.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "worker/removal/source_jobs.h"
#include "worker/removal/sources_set_aside.h"

namespace zaltrin::worker {
namespace fs = std::filesystem;
namespace {

std::mutex step_hook_mutex;
std::function<void(std::string_view)> step_hook;

void step(std::string_view name) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(step_hook_mutex);
    hook = step_hook;
  }
  if (hook) hook(name);
}

spdlog::logger& watch_log() {
  return util::logger("watch");
}

std::string text_of(const std::string& path) {
  return util::utf8_lossy(path);
}

bool stands(const std::string& path) {
  struct stat entry {};
  return ::lstat(path.c_str(), &entry) == 0;
}

// ---- said once ----------------------------------------------------------------------------------

// What was said of each source lately, with the file's size and last-write time as they were: a line is
// said again only when it or the file changed. (A refused rename or link may move a file's change time,
// which is no change of the recording.)
struct RemovalLine {
  std::string line;
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const RemovalLine&) const = default;
};

util::SaidOnce<RemovalLine>& said_once() {
  static util::SaidOnce<RemovalLine> said;
  return said;
}

// Whether the line is news of the source as it stands now.
bool news(const std::string& source, const std::string& line) {
  const auto file = storage::stamp_at(source);
  return said_once().news(source, {line, file ? file->size : -1, file ? file->modified_ns : -1});
}

SourceRemoval refused(const std::string& source, const std::string& why) {
  const std::string line = "cannot remove " + text_of(source) + ": " + why;
  if (news(source, line)) watch_log().warn("{}", line);
  return SourceRemoval::Failed;
}

SourceRemoval refused(const std::string& source, int error_number) {
  return refused(source, util::os_error_text(error_number));
}

// What the file system of a path is known to refuse of the names in it (storage::names_kept_on).
std::optional<int> names_kept_where(const std::string& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return std::nullopt;
  return storage::names_kept_on(entry.st_dev);
}

void note_names_kept_where(const std::string& path, int error_number) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) == 0) storage::note_names_kept(entry.st_dev, error_number);
}

// ---- one removal --------------------------------------------------------------------------------

// A source that may go, with what it was found with.
struct Candidate {
  size_t index = 0;  // in the outcomes
  const CopiedSource* request = nullptr;
  platform::RegularFile copy;
  AsidePlace place;
  SetAside intent;
};

// Step 1: whether the source may go; its copy open when it may.
std::optional<platform::RegularFile> may_go(core::AppState& state, const CopiedSource& request) {
  static const std::atomic<bool> never_canceled{false};
  // The source as its own directory entry: that entry is what a rename moves.
  auto source = storage::open_copy(request.source);
  if (!source) return std::nullopt;
  auto copy = storage::open_copy(request.copy);
  if (!copy) return std::nullopt;
  const auto compared = storage::is_copy_of(*copy, request.copy, *source, request.source, never_canceled);
  if (!compared || !*compared || source_has_job(state, request.source)) return std::nullopt;
  // What was compared is what goes: a file put under the source's name meanwhile stays.
  if (storage::stamp_at(request.source) != storage::stamp_from(source->info)) return std::nullopt;
  return std::move(*copy);
}

// Step 2: the copies on the disk, each folder flushed once; answers the candidates that are.
std::vector<Candidate> flush_copies(std::vector<Candidate> candidates, std::vector<SourceRemoval>& outcomes) {
  std::map<std::string, std::vector<size_t>> folders;  // copy folder -> the candidates flushed into it
  std::vector<bool> failed(candidates.size(), false);
  for (size_t at = 0; at < candidates.size(); ++at) {
    Candidate& candidate = candidates[at];
    if (storage::copy_is_on_disk(storage::stamp_from(candidate.copy.info))) continue;
    if (::fsync(candidate.copy.fd.get()) != 0) {
      outcomes[candidate.index] = refused(candidate.request->source, errno);
      failed[at] = true;
      continue;
    }
    folders[std::string(storage::parent_of(candidate.request->copy).value_or("."))].push_back(at);
  }
  for (const auto& [folder, members] : folders) {
    if (auto synced = util::sync_folder(folder); !synced) {
      for (size_t at : members) {
        outcomes[candidates[at].index] = refused(candidates[at].request->source, synced.error());
        failed[at] = true;
      }
    }
  }
  std::vector<Candidate> flushed;
  for (size_t at = 0; at < candidates.size(); ++at) {
    if (!failed[at]) flushed.push_back(std::move(candidates[at]));
  }
  return flushed;
}

// Whether the file standing under the source's name again is the one set aside: a second name of it, or
// its bytes. Anything else is a new recording that arrived meanwhile.
bool name_holds_set_aside(const std::string& source, const std::string& aside_path) {
  auto standing = storage::open_copy(source);
  auto aside = storage::open_copy(aside_path);
  if (!standing || !aside) return false;
  if (storage::file_id(standing->info) == storage::file_id(aside->info)) return true;
  const auto same = storage::same_contents_read_now(standing->fd.get(), aside->fd.get());
  return same && *same;
}

// The source, set aside, goes back: the copy did not hold it when read back. A copy that was the source
// itself, seen through a second mount, is remembered so: that pair is not set aside again.
SourceRemoval keep(const Candidate& candidate, ReadBack copy_now, bool& done) {
  const std::string& source = candidate.request->source;
  const std::string& copy = candidate.request->copy;
  if (copy_now == ReadBack::SameFile) storage::note_one_file(source, copy, candidate.copy.info.st_size);
  done = put_back(candidate.place.path, source);
  const std::string line =
      "kept " + text_of(source) + ": its copy " + text_of(copy) + " does not hold it when read again";
  if (news(source, line)) watch_log().warn("{}", line);
  return SourceRemoval::Kept;
}

// Steps 4 and 5 for one source whose intent is written down. `done` tells whether nothing of it waits set
// aside any more, so that its intent may be struck out.
SourceRemoval set_aside_and_delete(const Candidate& candidate, bool& done) {
  const std::string& source = candidate.request->source;
  const AsidePlace& place = candidate.place;
  done = true;
  // A folder known to keep every name makes nothing here: what would be set aside could not be deleted.
  if (const auto kept = names_kept_where(source)) return refused(source, *kept);
  if (::mkdir(place.hidden_folder.c_str(), 0700) != 0 && errno != EEXIST) return refused(source, errno);
  if (::mkdir(place.folder.c_str(), 0700) != 0) {
    const int error_number = errno;
    ::rmdir(place.hidden_folder.c_str());
    return refused(source, error_number);
  }
  // The place is a folder of its own, just made: a rename there takes no one's name and leaves no second
  // name behind that the folder might keep.
  if (auto moved =
          storage::rename_without_replacing(source, place.path, storage::NoReplaceMethod::LookThenRename);
      !moved) {
    clear_place(place.path);
    if (moved.error() == ENOENT) return SourceRemoval::Kept;  // gone meanwhile
    return refused(source, moved.error());
  }
  step("set aside");
  // A name standing again is a new recording that arrived meanwhile, unless it holds the one set aside:
  // then the file system answered the rename and kept the name, and the second name goes again.
  if (stands(source) && name_holds_set_aside(source, place.path)) {
    if (::unlink(place.path.c_str()) == 0) clear_place(place.path);
    done = !stands(place.path);
    return refused(source, std::string(NAME_STAYED));
  }
  if (const ReadBack copy = read_back(candidate.request->copy, place.path); copy != ReadBack::Holds)
    return keep(candidate, copy, done);
  step("read back");
  if (::unlink(place.path.c_str()) != 0) {
    const int error_number = errno;
    // A folder that refuses to delete a file of the program's own keeps every name: the source goes back
    // without a second name, and nothing more is tried there.
    if (error_number == EPERM || error_number == EACCES) note_names_kept_where(place.path, error_number);
    done = put_back(place.path, source);
    return refused(source, error_number);
  }
  step("deleted");
  clear_place(place.path);
  said_once().forget(source);
  watch_log().info("removed original {}", text_of(source));
  return SourceRemoval::Removed;
}

}  // namespace

std::vector<SourceRemoval> remove_copied_sources(core::AppState& state,
                                                 std::span<const CopiedSource> sources) {
  std::vector<SourceRemoval> outcomes(sources.size(), SourceRemoval::Kept);
  std::vector<Candidate> candidates;
  for (size_t at = 0; at < sources.size(); ++at) {
    auto copy = may_go(state, sources[at]);
    if (!copy) continue;
    auto place = aside_place(sources[at].source);
    if (!place) continue;
    auto intent = intent_for(sources[at].source, *place, sources[at].copy);
    if (!intent) continue;
    candidates.push_back({at, &sources[at], std::move(*copy), std::move(*place), std::move(*intent)});
  }
  candidates = flush_copies(std::move(candidates), outcomes);
  if (candidates.empty()) return outcomes;
  step("flushed");

  std::vector<SetAside> intents;
  for (const auto& candidate : candidates) intents.push_back(candidate.intent);
  if (auto failed = note_set_aside(state, intents)) {
    for (const auto& candidate : candidates)
      outcomes[candidate.index] = refused(candidate.request->source, *failed);
    return outcomes;
  }
  step("noted");
  std::vector<std::string> done;
  for (const auto& candidate : candidates) {
    bool nothing_waits = false;
    outcomes[candidate.index] = set_aside_and_delete(candidate, nothing_waits);
    if (nothing_waits) done.push_back(candidate.place.path);
  }
  strike_set_aside(state, done);
  step("struck");
  return outcomes;
}

void set_removal_step_hook(std::function<void(std::string_view step)> hook) {
  std::lock_guard lock(step_hook_mutex);
  step_hook = std::move(hook);
}

}  // namespace zaltrin::worker
