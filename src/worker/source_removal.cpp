#include "worker/source_removal.h"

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

#include "storage/copy_to_storage.h"
#include "storage/long_path.h"
#include "storage/same_contents.h"
#include "storage/storage_folder.h"
#include "util/files.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/threads.h"
#include "util/time.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "util/uuid.h"
#include "worker/source_jobs.h"

namespace zaltrin::worker {
namespace fs = std::filesystem;
namespace {

constexpr const char* NOTE_SET_ASIDE_SQL =
    "INSERT INTO sources_set_aside (aside_path, source_path, set_at) VALUES (?1, ?2, ?3)";
constexpr const char* STRIKE_SET_ASIDE_SQL = "DELETE FROM sources_set_aside WHERE aside_path = ?1";
constexpr const char* SETS_ASIDE_SQL =
    "SELECT aside_path, source_path FROM sources_set_aside ORDER BY set_at";
// The numbered names tried for a source put back when its own name was taken meanwhile.
constexpr uint64_t MAX_PUT_BACK_NUMBER = 1000;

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
class SaidOnce {
 public:
  bool news(const std::string& source, const std::string& line) {
    const auto file = storage::stamp_at(source);
    State state{line, file ? file->size : -1, file ? file->modified_ns : -1};
    std::lock_guard lock(mutex_);
    if (said_.size() >= MAX_REMEMBERED && !said_.contains(source)) said_.clear();  // one more line each
    auto [at, inserted] = said_.try_emplace(source, state);
    if (inserted) return true;
    if (at->second == state) return false;
    at->second = std::move(state);
    return true;
  }

  void forget(const std::string& source) {
    std::lock_guard lock(mutex_);
    said_.erase(source);
  }

 private:
  struct State {
    std::string line;
    int64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const State&) const = default;
  };
  static constexpr size_t MAX_REMEMBERED = 4096;
  std::mutex mutex_;
  std::unordered_map<std::string, State> said_;
};

SaidOnce& said_once() {
  static SaidOnce said;
  return said;
}

SourceRemoval refused(const std::string& source, const std::string& why) {
  const std::string line = "cannot remove " + text_of(source) + ": " + why;
  if (said_once().news(source, line)) watch_log().warn("{}", line);
  return SourceRemoval::Failed;
}

SourceRemoval refused(const std::string& source, int error_number) {
  return refused(source, util::os_error_text(error_number));
}

// ---- the set-aside places -----------------------------------------------------------------------

// Where one source waits while it is removed: a folder of its own in the hidden folder beside it, so that
// nothing the user keeps there (a folder of that name of their own) is ever met.
struct AsidePlace {
  std::string hidden_folder;  // <source's folder>/.zaltrin-aside
  std::string folder;         // <hidden_folder>/<uuid>
  std::string path;           // <folder>/<source's name>
};

std::optional<AsidePlace> aside_place(const std::string& source) {
  const auto name = storage::file_name_of(source);
  const auto folder = storage::parent_of(source);
  if (!name || !folder) return std::nullopt;
  const fs::path hidden = fs::path(std::string(*folder)) / SET_ASIDE_FOLDER;
  const fs::path own = hidden / util::uuid_v7();
  return AsidePlace{hidden.string(), own.string(), (own / std::string(*name)).string()};
}

// The set-aside place's folders, once it holds nothing: the hidden folder stays while other sources wait
// there or the user keeps something in it, and in a folder that gives up no name.
void clear_place(const std::string& aside_path) {
  const fs::path own = fs::path(aside_path).parent_path();
  if (::rmdir(own.c_str()) == 0) ::rmdir(own.parent_path().c_str());
}

// Moves the set-aside source back under its name, or, when something took the name meanwhile, under the
// first free numbered name beside it; false when it stays where it waits (said).
bool put_back(const std::string& aside_path, const std::string& source) {
  auto back = storage::rename_without_replacing(aside_path, source);
  for (uint64_t n = 2; !back && back.error() == EEXIST && n <= MAX_PUT_BACK_NUMBER; ++n) {
    const auto name = storage::file_name_of(source);
    const auto folder = storage::parent_of(source);
    if (!name || !folder) break;
    const std::string other = (fs::path(std::string(*folder)) / storage::numbered_name(*name, n)).string();
    back = storage::rename_without_replacing(aside_path, other);
    if (back) {
      watch_log().warn("put back {} as {}: its name was taken", text_of(source), text_of(other));
      clear_place(aside_path);
      return true;
    }
  }
  if (!back) {
    watch_log().warn("cannot put back {} from {}: {}", text_of(source), text_of(aside_path),
                     util::os_error_text(back.error()));
    return false;
  }
  clear_place(aside_path);
  return true;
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

// ---- the intents ----------------------------------------------------------------------------------

struct SetAside {
  std::string aside_path;
  std::string source;
};

// Writes the intents down in one transaction; the database's text when that fails.
std::optional<std::string> note_set_aside(core::AppState& state, std::span<const SetAside> intents) {
  auto db = state.db.lock();
  if (!db) return util::poisoned_lock_error();
  auto written = [&]() -> storage::DbResult<void> {
    ZTRY(transaction, storage::Transaction::begin(**db));
    ZTRY(insert, (*db)->prepare(NOTE_SET_ASIDE_SQL));
    const int64_t now = util::now_ms();
    for (const auto& intent : intents) {
      insert.reset();
      insert.bind_all(intent.aside_path, intent.source, now);
      ZCHECK(insert.run());
    }
    return transaction.commit();
  }();
  if (!written) return storage::db_error_text(written.error());
  return std::nullopt;
}

// Strikes out the intents whose sources are done with; a failure leaves them for the next start, which
// finds nothing to put back for a source that went or came back.
void strike_set_aside(core::AppState& state, std::span<const std::string> aside_paths) {
  if (aside_paths.empty()) return;
  auto db = state.db.lock();
  if (!db) return;
  auto struck = [&]() -> storage::DbResult<void> {
    ZTRY(transaction, storage::Transaction::begin(**db));
    ZTRY(strike, (*db)->prepare(STRIKE_SET_ASIDE_SQL));
    for (const auto& path : aside_paths) {
      strike.reset();
      strike.bind(1, path);
      ZCHECK(strike.run());
    }
    return transaction.commit();
  }();
  if (!struck) watch_log().warn("sources set aside: {}", storage::db_error_text(struck.error()));
}

// ---- one removal --------------------------------------------------------------------------------

// A source that may go, with what it was found with.
struct Candidate {
  size_t index = 0;  // in the outcomes
  const CopiedSource* request = nullptr;
  platform::RegularFile copy;
  AsidePlace place;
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

// What the copy, opened again by its name, holds against the set-aside source, both read whole now.
enum class ReadBack {
  Holds,    // the same bytes, in a file of its own
  Differs,  // other bytes, or the set-aside source itself
  Gone,     // it cannot be opened: it was the source, seen through a second mount
};

ReadBack read_back(const std::string& copy_path, const std::string& aside_path) {
  auto aside = storage::open_copy(aside_path);
  auto copy = storage::open_copy(copy_path);
  if (!copy) return ReadBack::Gone;
  if (!aside || storage::file_id(aside->info) == storage::file_id(copy->info)) return ReadBack::Differs;
  const auto same = storage::same_contents_read_now(aside->fd.get(), copy->fd.get());
  return same && *same ? ReadBack::Holds : ReadBack::Differs;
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

// The source, set aside, goes back: the copy did not hold it when read back. A copy that is gone with the
// source's name was the source itself, seen through a second mount: that pair is not set aside again.
SourceRemoval keep(const Candidate& candidate, ReadBack copy_now, bool& done) {
  const std::string& source = candidate.request->source;
  const std::string& copy = candidate.request->copy;
  if (copy_now == ReadBack::Gone) storage::note_one_file(source, copy, candidate.copy.info.st_size);
  done = put_back(candidate.place.path, source);
  const std::string line =
      "kept " + text_of(source) + ": its copy " + text_of(copy) + " does not hold it when read again";
  if (said_once().news(source, line)) watch_log().warn("{}", line);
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

// ---- putting back at start ----------------------------------------------------------------------

std::vector<SetAside> sources_set_aside(core::AppState& state) {
  std::vector<SetAside> rows;
  auto db = state.db.lock();
  if (!db) return rows;
  auto read = [&]() -> storage::DbResult<void> {
    ZTRY(select, (*db)->prepare(SETS_ASIDE_SQL));
    for (;;) {
      ZTRY(has_row, select.step());
      if (!has_row) return {};
      rows.push_back({select.get_text(0), select.get_text(1)});
    }
  }();
  if (!read) watch_log().warn("sources set aside: {}", storage::db_error_text(read.error()));
  return rows;
}

// Puts back the sources set aside, in order; the intents of those that came back, or that nothing waits
// for any more, are struck out.
void put_back_all(core::AppState& state, const std::vector<SetAside>& rows) {
  std::vector<std::string> done;
  for (const auto& row : rows) {
    struct stat entry {};
    if (::lstat(row.aside_path.c_str(), &entry) != 0) {
      // Removed before the crash, or never moved: nothing waits. A place that cannot be looked at now
      // is tried again at the next start.
      if (errno == ENOENT || errno == ENOTDIR) {
        clear_place(row.aside_path);
        done.push_back(row.aside_path);
      }
      continue;
    }
    if (!put_back(row.aside_path, row.source)) continue;
    watch_log().info("put back {}", text_of(row.source));
    done.push_back(row.aside_path);
  }
  strike_set_aside(state, done);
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
    candidates.push_back({at, &sources[at], std::move(*copy), std::move(*place)});
  }
  candidates = flush_copies(std::move(candidates), outcomes);
  if (candidates.empty()) return outcomes;
  step("flushed");

  std::vector<SetAside> intents;
  for (const auto& candidate : candidates)
    intents.push_back({candidate.place.path, candidate.request->source});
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
  return outcomes;
}

void put_back_sources_set_aside(core::AppHandle& app) {
  core::AppState& state = app.state();
  std::map<std::string, std::vector<SetAside>> by_folder;
  for (auto& row : sources_set_aside(state))
    by_folder[std::string(storage::parent_of(row.source).value_or(""))].push_back(std::move(row));
  for (auto& [folder, rows] : by_folder) {
    auto started = util::start_detached("put-back", [&state, rows] { put_back_all(state, rows); });
    if (!started) {
      watch_log().warn("cannot start the put back of {}: {}", text_of(folder), started.error().message());
      put_back_all(state, rows);
    }
  }
}

void put_back_sources_set_aside_here(core::AppState& state) {
  put_back_all(state, sources_set_aside(state));
}

void set_removal_step_hook(std::function<void(std::string_view step)> hook) {
  std::lock_guard lock(step_hook_mutex);
  step_hook = std::move(hook);
}

}  // namespace zaltrin::worker
