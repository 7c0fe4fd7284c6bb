/*
 * Carries out desktop, settings and storage folder commands, answering each with a JSON value or
 * an error text. Short commands finish within the call. Those that may wait on a slow drive read
 * the settings under the database lock first, then return a closure with its own copies of what it
 * needs, to be run later without that lock. The storage folder's state rests on two things
 * compared with each other: the mark found in the folder and what the database remembers of it.
 * Confirming the folder writes both, and the state poll only reads them.
 */
#include "commands/system_commands.h"

#include <fcntl.h>

#include <fmt/format.h>

#include "brand/build_facts.h"
#include "commands/db_access.h"
#include "core/resources.h"
#include "download/model_choice.h"
#include "platform/autostart.h"
#include "platform/opener.h"
#include "platform/system.h"
#include "platform/unique_fd.h"
#include "storage/files/long_path.h"
#include "storage/mark/archive_move.h"
#include "storage/mark/storage_mark.h"
#include "storage/settings/settings_store.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/unicode_text.h"
#include "worker/upkeep/archive_follow.h"

namespace zaltrin::commands {
namespace fs = std::filesystem;

namespace {

// Bytes shifted right by 20 are whole mebibytes, rounded down: 5,368,709,120 bytes give 5120, and
// 1,048,575 bytes give 0.
constexpr int MEBIBYTE_SHIFT = 20;

const char* on_off(bool on) {
  return on ? "on" : "off";
}

// Turns a result without a value into a command's answer: success becomes JSON null, and the error
// text passes through unchanged.
CommandResult done_or_error(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return util::Json(nullptr);
}

void log_settings(const storage::Settings& s) {
  util::logger("settings")
      .info(
          "language={}, gigaam_mode={}, gpu={}, diarization={}, summarize={}, parallel={}, "
          "summary_on_cpu={}, "
          "diarization_on_cpu={}, keep_temp={}",
          s.language, s.gigaam_mode, on_off(s.gpu), on_off(s.diarization), on_off(s.summarize),
          on_off(s.parallel_diarization), on_off(s.summary_on_cpu), on_off(s.diarization_on_cpu),
          on_off(s.keep_temp));
}

// The settings under the lock, which is released before the caller goes on.
std::expected<storage::Settings, std::string> read_settings(core::AppHandle& app) {
  ZTRY(db, lock_db(app.state()));
  return storage::load_settings(*db, app.app_data_dir());
}

// The path itself, or its nearest parent, that exists.
std::optional<fs::path> nearest_existing(fs::path path) {
  // Climbs one parent at a time: with only /mnt present, "/mnt/a/b" ends at "/mnt" after two
  // steps. A relative path whose parts are all missing runs down to the empty path and gives none.
  // Links are not followed, so a link with a missing target still counts as existing.
  std::error_code ec;
  while (!path.empty()) {
    if (fs::exists(fs::symlink_status(path, ec))) return path;
    // The parent of "/" is "/" itself, so without this check a root that cannot be looked at would
    // loop forever.
    if (!path.has_relative_path() || path.parent_path() == path) break;
    path = path.parent_path();
  }
  return std::nullopt;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Links are followed here, so a link to a missing file does not count, nor does one to a folder.
bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

}  // namespace

CommandResult update_settings(core::AppHandle& app, const storage::Settings& settings) {
  {
    // The lock lasts only for this block, so the desktop calls below do not hold up other users of
    // the database. A failed save returns from here, before anything is logged or applied to the
    // desktop.
    ZTRY(db, lock_db(app.state()));
    ZCHECK(db_text(storage::save_settings(*db, settings)));
  }
  log_settings(settings);
  if (auto autostart = platform::set_autostart(settings.autostart); !autostart) {
    // Dropped without a log line: the settings are saved, and the next start tries again (and logs).
  }
  if (auto tray = app.ensure_tray(); !tray) {
    util::logger("tray").warn("cannot create tray icon: {}", tray.error());
  }
  return storage::settings_to_json(settings);
}

CommandResult copy_text(core::AppHandle& app, const std::string& text) {
  return done_or_error(app.write_clipboard(text));
}

CommandResult open_url(const std::string& url) {
  const std::string trimmed(util::trim_unicode(url));
  const bool supported =
      trimmed.starts_with("https://") || trimmed.starts_with("http://") || trimmed.starts_with("mailto:");
  if (!supported) return std::unexpected(std::string("unsupported url"));
  return done_or_error(platform::shell_open(trimmed));
}

core::Staged open_storage_dir(core::AppHandle& app) {
  ZTRY(settings, read_settings(app));
  if (util::trim_unicode(settings.storage_dir).empty())
    return CommandResult(std::unexpected(std::string("storage is not set")));
  // The closure copies the folder's path because the settings read here are gone by the time it
  // runs.
  return core::FolderWork{settings.storage_dir, "", [folder = settings.storage_dir] {
                            return done_or_error(platform::reveal_folder(folder));
                          }};
}

// What the database knows of the storage folder at that path.
std::expected<storage::KnownStorageFolder, std::string> known_storage_folder(core::AppHandle& app,
                                                                             const std::string& folder) {
  ZTRY(db, lock_db(app.state()));
  return db_text(storage::known_storage_folder(*db, folder));
}

core::Staged confirm_storage_dir(core::AppHandle& app) {
  ZTRY(settings, read_settings(app));
  const std::string folder(util::trim_unicode(settings.storage_dir));
  if (folder.empty()) return CommandResult(std::unexpected(std::string("storage is not set")));
  ZTRY(known, known_storage_folder(app, folder));
  // The application is captured by reference and must outlive this work; the path and the
  // database's knowledge are copies taken before it is queued.
  return core::FolderWork{
      folder, "", [&app, folder, known]() -> CommandResult {
        // Comes before any write, so a refused folder is left without a new mark.
        if (auto refused = storage::mark_above(folder)) return std::unexpected(*refused);
        // A drive's mount point standing bare is not chosen: the drive's copies would
        // be hidden under the ones made there once it is back.
        platform::UniqueFd at(
            ::open(storage::extended_length_path(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        // Only the verdict Away refuses. A folder with another mark, or without its own, goes on,
        // since choosing it again is how the user settles those states. A folder that cannot be
        // opened or judged also goes on, and the marking step below reports its own error.
        if (at.valid()) {
          auto judged = storage::judge_storage_folder(at.get(), known);
          if (judged && judged->verdict == storage::FolderVerdict::Away)
            return std::unexpected(std::string(STORAGE_DRIVE_AWAY));
        }
        auto marked = storage::ensure_storage_marker_at(folder);
        if (!marked) return std::unexpected(storage::mark_error_text(marked.error()));
        std::optional<std::string> file_system;
        // A failed second open only leaves the file system unknown; the mark is still remembered.
        if (platform::UniqueFd again(
                ::open(storage::extended_length_path(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            again.valid())
          file_system = storage::file_system_of(again.get());
        {
          // The block gives the lock back before the archive's jobs are followed. If remembering
          // fails, the mark already stands in the folder, and another try finds and keeps it.
          ZTRY(db, lock_db(app.state()));
          ZCHECK(db_text(storage::remember_storage_mark(*db, folder, *marked, file_system)));
        }
        return worker::follow_moved_archive(app, folder, *marked);
      }};
}

core::Staged open_output_dir(core::AppHandle& app) {
  ZTRY(settings, read_settings(app));
  return core::FolderWork{settings.output_dir, "", [folder = settings.output_dir] {
                            return done_or_error(platform::reveal_folder(folder));
                          }};
}

// A relative path such as "music/a" gives "music", and an empty one gives an empty text.
std::string volume_root(const std::string& folder) {
  const fs::path path(folder);
  if (path.is_absolute()) return "/";
  auto first = path.begin();
  return first == path.end() ? std::string() : util::utf8_lossy(first->string());
}

core::Staged storage_space(core::AppHandle& app) {
  auto settings = read_settings(app);
  if (!settings) return CommandResult(util::Json(nullptr));
  // The null here is the answer for a look that does not end within the bound.
  core::FolderLooks looks{{}, core::FOLDER_LOOK_BOUND, nullptr, true};
  looks.looks.push_back({settings->storage_dir, "storage_space",
                         [folder = settings->storage_dir] { return storage_space_of(folder); }});
  return looks;
}

CommandResult storage_space_of(const std::string& storage_dir) {
  // A folder not made yet is measured through its nearest existing parent, while the root shown
  // below still comes from the path as set.
  auto measured = nearest_existing(storage_dir);
  if (!measured) return util::Json(nullptr);
  auto space = platform::disk_space(*measured);
  if (!space) return util::Json(nullptr);
  util::Json answer = util::Json::object();
  answer["root"] = volume_root(storage_dir);
  answer["freeMb"] = space->free_bytes >> MEBIBYTE_SHIFT;
  answer["totalMb"] = space->total_bytes >> MEBIBYTE_SHIFT;
  return answer;
}

core::Staged storage_state(core::AppHandle& app) {
  ZTRY(settings, read_settings(app));
  const std::string folder(util::trim_unicode(settings.storage_dir));
  if (folder.empty()) return CommandResult(util::Json(nullptr));
  ZTRY(known, known_storage_folder(app, folder));
  core::FolderLooks looks{{}, core::FOLDER_LOOK_BOUND, std::string(STORAGE_WAITING), true};
  // The known mark is part of the look's name, so a poll made after the mark changed does not
  // share the answer of one begun with the old mark.
  looks.looks.push_back({folder, "storage_state " + known.mark.value_or(""),
                         [folder, known] { return storage_state_of(folder, known); }});
  return looks;
}

CommandResult storage_state_of(const std::string& storage_dir, const storage::KnownStorageFolder& known) {
  platform::UniqueFd at(
      ::open(storage::extended_length_path(storage_dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // O_DIRECTORY makes the open fail for a plain file too, so a file standing at the path is
  // treated like a missing folder.
  if (!at.valid()) {
    // Never used, it is made by the first copy added by hand.
    return std::string(known.in_use() ? STORAGE_MISSING : STORAGE_READY);
  }
  auto judged = storage::judge_storage_folder(at.get(), known);
  // A mark that cannot be read (its rights, a disk error) tells nothing of the folder.
  if (!judged) return std::string(STORAGE_UNREADABLE);
  switch (judged->verdict) {
    case storage::FolderVerdict::Itself:
    case storage::FolderVerdict::New:
      return std::string(STORAGE_READY);
    case storage::FolderVerdict::NotItself:
      return std::string(STORAGE_UNRECOGNIZED);
    case storage::FolderVerdict::Away:
      return std::string(STORAGE_AWAY);
    case storage::FolderVerdict::OtherMark:
      return std::string(STORAGE_OTHER_MARK);
  }
  // Every listed verdict has returned above; this covers a value outside them and keeps recordings
  // from being told the folder is ready.
  return std::string(STORAGE_UNRECOGNIZED);
}

CommandResult app_info(core::AppHandle& app) {
  const fs::path data_dir = app.app_data_dir();
  if (data_dir.empty()) return std::unexpected(std::string("no application data folder"));
  util::Json answer = util::Json::object();
  answer["version"] = brand::build_facts().version;
  answer["dataDir"] = util::utf8_lossy(data_dir.string());
  return answer;
}

CommandResult open_folder(const std::string& path) {
  // "/a/b.wav" opens "/a", and so does a missing "/a/b". It goes up one level only, and a bare
  // name such as "b.wav" has no parent and stays as it is.
  fs::path folder(path);
  if (!is_folder(path) && folder.has_relative_path() && folder.has_parent_path())
    folder = folder.parent_path();
  return done_or_error(platform::reveal_folder(folder));
}

CommandResult open_file(const std::string& path) {
  if (path.empty() || !is_existing_file(path)) return std::unexpected(std::string("file not found"));
  return done_or_error(platform::shell_open(path));
}

CommandResult open_notices(core::AppHandle& app) {
  return open_notices_file(core::resource_path(app, "THIRD_PARTY_NOTICES.txt"));
}

CommandResult open_notices_file(const fs::path& notices) {
  const std::string shown = util::utf8_lossy(notices.string());
  if (!is_existing_file(notices)) return std::unexpected(fmt::format("notices not found: {}", shown));
  return done_or_error(platform::shell_open(shown));
}

core::Staged folders_available(const std::vector<std::string>& paths) {
  if (paths.empty()) return CommandResult(util::Json::array());
  // A path that has not answered in time counts as false, the same as a missing folder.
  core::FolderLooks looks{{}, core::FOLDER_LOOK_BOUND, false};
  for (const auto& path : paths)
    looks.looks.push_back({path, "folders_available", [path] { return CommandResult(is_folder(path)); }});
  return looks;
}

CommandResult first_run_needed(core::AppHandle& app) {
  ZTRY(db, lock_db(app.state()));
  const auto settings = storage::load_settings(*db, app.app_data_dir());
  // Before onboarding is done the engine is not checked at all; afterwards its readiness alone
  // decides.
  if (!settings.onboarded) return true;
  return !download::is_engine_ready(*db, app.app_data_dir(), settings);
}

CommandResult complete_onboarding(core::AppHandle& app) {
  // The record is saved whole, so it is loaded and written back under one hold of the lock.
  // Otherwise a settings change saved in between would be overwritten with older values.
  ZTRY(db, lock_db(app.state()));
  auto settings = storage::load_settings(*db, app.app_data_dir());
  settings.onboarded = true;
  ZCHECK(db_text(storage::save_settings(*db, settings)));
  return util::Json(nullptr);
}

}  // namespace zaltrin::commands
