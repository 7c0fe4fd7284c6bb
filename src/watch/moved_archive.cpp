#include "watch/moved_archive.h"

#include <fcntl.h>

#include <cerrno>

#include <optional>

#include "platform/unique_fd.h"
#include "storage/files/long_path.h"
#include "storage/mark/archive_move.h"
#include "storage/mark/storage_mark.h"
#include "storage/settings/settings_store.h"
#include "util/guarded.h"
#include "util/log.h"
#include "util/unicode_text.h"
#include "worker/upkeep/archive_follow.h"

namespace zaltrin::watch {

namespace {

spdlog::logger& storage_log() {
  return util::logger("storage");
}

// The mark the database remembers with the storage folder at that path.
std::optional<std::string> remembered_mark(core::AppState& state, const std::string& storage_dir) {
  auto db = state.db.lock();
  if (!db) return std::nullopt;
  auto known = storage::known_storage_folder(**db, storage_dir);
  return known ? known->mark : std::nullopt;
}

// Makes `folder` the storage folder in one transaction, while the setting still names `storage_dir` (the
// user or another scan may have chosen meanwhile). Answers whether it did.
bool take_setting(core::AppState& state, const std::string& storage_dir, const std::string& folder,
                  const std::string& mark, const std::optional<std::string>& file_system) {
  auto db = state.db.lock();
  if (!db) return false;
  auto transaction = storage::Transaction::begin_writing(**db);
  if (!transaction) return false;
  if (storage::get_setting(**db, "storage_dir").value_or("") != storage_dir) return false;
  if (!storage::set_setting(**db, "storage_dir", folder) ||
      !storage::remember_storage_mark(**db, folder, mark, file_system))
    return false;
  return transaction->commit().has_value();
}

// Whether the storage folder is surely not at its path with its mark: the folder is gone, or it answered
// without that mark. One that cannot be asked (a share cut off, a mark that cannot be read) is not known
// to be away, and the setting stays.
bool surely_away(const std::string& storage_dir, const std::string& mark) {
  platform::UniqueFd at(
      ::open(storage::extended_length_path(storage_dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return errno == ENOENT || errno == ENOTDIR;
  const auto held = storage::storage_marker_in(at.get());
  return held && *held != mark;
}

}  // namespace

bool follow_moved_archive_into(core::AppHandle& app, const std::string& storage_dir,
                               const std::string& folder) {
  if (storage::storage_folder_key(storage_dir).empty() ||
      storage::storage_folder_key(folder) == storage::storage_folder_key(storage_dir))
    return false;
  const std::optional<std::string> mark = remembered_mark(app.state(), storage_dir);
  if (!mark) return false;
  platform::UniqueFd at(
      ::open(storage::extended_length_path(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return false;
  auto held = storage::storage_marker_in(at.get());
  if (!held || *held != mark) return false;
  if (!surely_away(storage_dir, *mark) || storage::mark_above(folder)) return false;
  if (!take_setting(app.state(), storage_dir, folder, *mark, storage::file_system_of(at.get()))) return false;
  storage_log().info(
      "{}: the storage folder's mark is here while {} is not there: it is the storage folder now",
      util::utf8_lossy(folder), util::utf8_lossy(storage_dir));
  app.emit(SETTINGS_CHANGED_EVENT, nullptr);
  if (auto followed = worker::follow_moved_archive(app, folder, *mark); !followed)
    storage_log().warn("{}: {}", util::utf8_lossy(folder), followed.error());
  return true;
}

}  // namespace zaltrin::watch
