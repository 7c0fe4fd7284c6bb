#include "worker/removal/sources_set_aside.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "storage/copies/copy_to_storage.h"
#include "storage/files/long_path.h"
#include "storage/files/same_contents.h"
#include "storage/mark/storage_folder.h"
#include "storage/settings/settings_store.h"
#include "storage/settings/watch_folder.h"
#include "util/files.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/threads.h"
#include "util/time.h"
#include "util/try.h"
#include "util/unicode_text.h"
#include "util/uuid.h"

namespace zaltrin::worker {
namespace fs = std::filesystem;
namespace {

constexpr const char* NOTE_SET_ASIDE_SQL =
    "INSERT INTO sources_set_aside (aside_path, source_path, set_at, copy_path, folder_inode)\n"
    "  VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* STRIKE_SET_ASIDE_SQL = "DELETE FROM sources_set_aside WHERE aside_path = ?1";
constexpr const char* SETS_ASIDE_SQL =
    "SELECT aside_path, source_path, copy_path, folder_inode FROM sources_set_aside ORDER BY set_at";
// The numbered names tried for a source put back when its own name was taken meanwhile.
constexpr uint64_t MAX_PUT_BACK_NUMBER = 1000;

spdlog::logger& watch_log() {
  return util::logger("watch");
}

bool stands(const std::string& path) {
  struct stat entry {};
  return ::lstat(path.c_str(), &entry) == 0;
}

// Writes to the disk the folders whose entries the removals or the put backs of these sources changed: the
// source's own folder in the hidden folder (the set-aside file gone), the hidden folder (that folder gone)
// and the source's folder (its name gone or back, the hidden folder gone), each once. Answers the places
// whose folders were all written; a folder no longer there has nothing to write.
std::vector<std::string> changes_on_disk(std::span<const std::string> aside_paths) {
  std::map<std::string, bool> written;
  auto write = [&](const fs::path& folder) {
    auto [at, first] = written.try_emplace(folder.string(), true);
    if (first) {
      const auto synced = util::sync_folder(folder);
      at->second = synced || synced.error() == ENOENT || synced.error() == ENOTDIR;
    }
    return at->second;
  };
  std::vector<std::string> done;
  for (const std::string& aside_path : aside_paths) {
    const fs::path own = fs::path(aside_path).parent_path();
    const fs::path hidden = own.parent_path();
    const bool own_written = write(own);
    const bool hidden_written = write(hidden);
    if (write(hidden.parent_path()) && own_written && hidden_written) done.push_back(aside_path);
  }
  return done;
}

std::vector<SetAside> sources_set_aside(core::AppState& state) {
  std::vector<SetAside> rows;
  auto db = state.db.lock();
  if (!db) return rows;
  auto read = [&]() -> storage::DbResult<void> {
    ZTRY(select, (*db)->prepare(SETS_ASIDE_SQL));
    for (;;) {
      ZTRY(has_row, select.step());
      if (!has_row) return {};
      rows.push_back(
          {select.get_text(0), select.get_text(1), select.get_opt_text(2), select.get_opt_int64(3)});
    }
  }();
  if (!read) watch_log().warn("sources set aside: {}", storage::db_error_text(read.error()));
  return rows;
}

// Whether the source's folder is there as the folder the intent was written in. A card away at the start
// is not: its folder is missing, or the bare mount point stands in its place.
bool folder_is_there(const SetAside& row) {
  const auto folder = storage::parent_of(row.source);
  struct stat info {};
  if (!folder || ::stat(std::string(*folder).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (!row.folder_inode || static_cast<int64_t>(info.st_ino) == *row.folder_inode) return true;
  // A FUSE driver may number the folder anew at each mount: the source's name, or the hidden folder, in it
  // tell it too.
  return stands(row.source) || stands((fs::path(std::string(*folder)) / SET_ASIDE_FOLDER).string());
}

// The watched folders whose recordings go once copied, as the settings say now.
std::vector<storage::WatchFolder> folders_that_delete(core::AppState& state) {
  std::vector<storage::WatchFolder> folders;
  auto db = state.db.lock();
  if (!db) return folders;
  auto text = storage::get_setting(**db, "watch_folders");
  auto parsed =
      text ? storage::parse_watch_folders(*text) : util::JsonResult<std::vector<storage::WatchFolder>>{};
  if (!parsed) return folders;
  for (auto& folder : *parsed)
    if (folder.copy_to_work && folder.delete_source) folders.push_back(std::move(folder));
  return folders;
}

// Whether the source lies in one of those folders (below it, for one watched with its sub-folders).
bool goes_once_copied(const std::vector<storage::WatchFolder>& folders, const std::string& source) {
  const std::string holder(storage::parent_of(source).value_or(""));
  for (const auto& folder : folders) {
    if (folder.recursive ? storage::is_inside_folder(source, folder.path)
                         : storage::is_inside_folder(holder, folder.path) &&
                               storage::is_inside_folder(folder.path, holder))
      return true;
  }
  return false;
}

// A source found set aside at the start: finished when its folder still lets its recordings go and its copy
// holds it (the removal had got that far, or further), else put back: the user's latest setting holds. True
// when nothing of it waits any more.
bool finish_or_put_back(const SetAside& row, bool may_go) {
  if (may_go && row.copy && read_back(*row.copy, row.aside_path) == ReadBack::Holds) {
    if (::unlink(row.aside_path.c_str()) == 0) {
      clear_place(row.aside_path);
      watch_log().info("removed original {}", util::utf8_lossy(row.source));
      return true;
    }
  }
  if (!put_back(row.aside_path, row.source)) return false;
  watch_log().info("put back {}", util::utf8_lossy(row.source));
  return true;
}

// Finishes or puts back the sources set aside, in order; the intents of those that nothing waits for any
// more are struck out.
void put_back_all(core::AppState& state, const std::vector<SetAside>& rows) {
  const std::vector<storage::WatchFolder> deleting = folders_that_delete(state);
  std::vector<std::string> done;
  for (const auto& row : rows) {
    if (!stands(row.aside_path)) {
      // Removed before the crash, put back, or never moved: nothing waits, if the folder is the one the
      // intent was written in. A place that cannot be looked at now is tried again at the next start.
      if ((errno == ENOENT || errno == ENOTDIR) && folder_is_there(row)) {
        clear_place(row.aside_path);
        done.push_back(row.aside_path);
      }
      continue;
    }
    if (finish_or_put_back(row, goes_once_copied(deleting, row.source))) done.push_back(row.aside_path);
  }
  strike_set_aside(state, done);
}

}  // namespace

std::optional<AsidePlace> aside_place(const std::string& source) {
  const auto name = storage::file_name_of(source);
  const auto folder = storage::parent_of(source);
  if (!name || !folder) return std::nullopt;
  const fs::path hidden = fs::path(std::string(*folder)) / SET_ASIDE_FOLDER;
  const fs::path own = hidden / util::uuid_v7();
  return AsidePlace{hidden.string(), own.string(), (own / std::string(*name)).string()};
}

void clear_place(const std::string& aside_path) {
  const fs::path own = fs::path(aside_path).parent_path();
  if (::rmdir(own.c_str()) == 0) ::rmdir(own.parent_path().c_str());
}

std::optional<SetAside> intent_for(const std::string& source, const AsidePlace& place,
                                   const std::string& copy) {
  const auto folder = storage::parent_of(source);
  struct stat info {};
  if (!folder || ::stat(std::string(*folder).c_str(), &info) != 0) return std::nullopt;
  return SetAside{place.path, source, copy, static_cast<int64_t>(info.st_ino)};
}

std::optional<std::string> note_set_aside(core::AppState& state, std::span<const SetAside> intents) {
  auto db = state.db.lock();
  if (!db) return util::poisoned_lock_error();
  auto written = [&]() -> storage::DbResult<void> {
    ZTRY(transaction, storage::Transaction::begin(**db));
    ZTRY(insert, (*db)->prepare(NOTE_SET_ASIDE_SQL));
    const int64_t now = util::now_ms();
    for (const auto& intent : intents) {
      insert.reset();
      insert.bind_all(intent.aside_path, intent.source, now, intent.copy, intent.folder_inode);
      ZCHECK(insert.run());
    }
    return transaction.commit();
  }();
  if (!written) return storage::db_error_text(written.error());
  return std::nullopt;
}

void strike_set_aside(core::AppState& state, std::span<const std::string> aside_paths) {
  const std::vector<std::string> on_disk = changes_on_disk(aside_paths);
  if (on_disk.empty()) return;
  auto db = state.db.lock();
  if (!db) return;
  auto struck = [&]() -> storage::DbResult<void> {
    ZTRY(transaction, storage::Transaction::begin(**db));
    ZTRY(strike, (*db)->prepare(STRIKE_SET_ASIDE_SQL));
    for (const auto& path : on_disk) {
      strike.reset();
      strike.bind(1, path);
      ZCHECK(strike.run());
    }
    return transaction.commit();
  }();
  if (!struck) watch_log().warn("sources set aside: {}", storage::db_error_text(struck.error()));
}

bool put_back(const std::string& aside_path, const std::string& source) {
  auto back = storage::rename_without_replacing(aside_path, source);
  for (uint64_t n = 2; !back && back.error() == EEXIST && n <= MAX_PUT_BACK_NUMBER; ++n) {
    const auto name = storage::file_name_of(source);
    const auto folder = storage::parent_of(source);
    if (!name || !folder) break;
    const std::string other = (fs::path(std::string(*folder)) / storage::numbered_name(*name, n)).string();
    back = storage::rename_without_replacing(aside_path, other);
    if (back) {
      watch_log().warn("put back {} as {}: its name was taken", util::utf8_lossy(source),
                       util::utf8_lossy(other));
      clear_place(aside_path);
      return true;
    }
  }
  if (!back) {
    watch_log().warn("cannot put back {} from {}: {}", util::utf8_lossy(source), util::utf8_lossy(aside_path),
                     util::os_error_text(back.error()));
    return false;
  }
  clear_place(aside_path);
  return true;
}

ReadBack read_back(const std::string& copy_path, const std::string& aside_path) {
  auto aside = storage::open_copy(aside_path);
  auto copy = storage::open_copy(copy_path);
  if (!copy) return ReadBack::SameFile;  // gone with the source: the source seen through a second mount
  if (!aside) return ReadBack::Differs;
  const struct stat& c = copy->info;
  const struct stat& a = aside->info;
  if (storage::file_id(c) == storage::file_id(a)) return ReadBack::Differs;
  // A second mount shows its own device, but the file's inode and its change time, which setting the
  // source aside has just moved: no copy of its own has them both.
  if (c.st_ino == a.st_ino && c.st_size == a.st_size && c.st_ctim.tv_sec == a.st_ctim.tv_sec &&
      c.st_ctim.tv_nsec == a.st_ctim.tv_nsec)
    return ReadBack::SameFile;
  const auto same = storage::same_contents_read_now(aside->fd.get(), copy->fd.get());
  return same && *same ? ReadBack::Holds : ReadBack::Differs;
}

void put_back_sources_set_aside(core::AppHandle& app) {
  core::AppState& state = app.state();
  std::map<std::string, std::vector<SetAside>> by_folder;
  for (auto& row : sources_set_aside(state))
    by_folder[std::string(storage::parent_of(row.source).value_or(""))].push_back(std::move(row));
  for (auto& [folder, rows] : by_folder) {
    auto started = util::start_detached("put-back", [&state, rows] { put_back_all(state, rows); });
    if (!started) {
      watch_log().warn("cannot start the put back of {}: {}", util::utf8_lossy(folder),
                       started.error().message());
      put_back_all(state, rows);
    }
  }
}

void put_back_sources_set_aside_here(core::AppState& state) {
  put_back_all(state, sources_set_aside(state));
}

}  // namespace zaltrin::worker
