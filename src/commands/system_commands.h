#pragma once
// The commands that reach the desktop and the system rather than the queue: saving the settings (with
// the autostart entry and the tray), the clipboard, opening addresses, files and folders, the storage
// folder's volume, the application's version and folder, and the first-run state.
#include <string>
#include <vector>

#include "commands/call.h"
#include "storage/mark/storage_mark.h"
#include "storage/settings/settings.h"

namespace zaltrin::commands {

// Saves the record whole, logs its line under `settings`, then updates the autostart entry (its error
// is dropped) and creates the tray icon if missing (its error is logged); answers the record as given.
[[nodiscard]] CommandResult update_settings(core::AppHandle& app, const storage::Settings& settings);

[[nodiscard]] CommandResult copy_text(core::AppHandle& app, const std::string& text);

// Only https://, http:// and mailto: addresses, after trimming white space.
[[nodiscard]] CommandResult open_url(const std::string& url);

// The folder of the setting, created when missing and shown; the settings are read here, the folder is
// touched on its lane.
[[nodiscard]] core::Staged open_storage_dir(core::AppHandle& app);

// The user chose the storage folder (again) in the settings: it is the storage folder. It keeps the mark it
// holds or gets one (storage/mark/storage_mark.h: an empty mark, left by a cut write, is replaced), and the
// database remembers the mark's text with the folder's path. The folder is looked at on its lane;
// "storage is not set" without one, MARK_NAME_TAKEN when something else stands under the mark's name, the
// system's text when the folder is not there or takes no file, storage::TWO_MARKS_IN_ONE_TREE when a folder
// above it holds a mark. Never a success without a mark in place. A folder holding the archive's mark at a
// new path takes its jobs along (worker/upkeep/archive_follow.h), and the answer says how many: null
// otherwise.
[[nodiscard]] core::Staged confirm_storage_dir(core::AppHandle& app);
[[nodiscard]] core::Staged open_output_dir(core::AppHandle& app);

// {"root","freeMb","totalMb"} of the volume that holds the storage folder (or its nearest existing
// parent); null when nothing of it exists, the volume cannot be read, or it has not answered within
// core::FOLDER_LOOK_BOUND. The settings are read here, the folder measured on its lane (storage_space_of),
// where a poll repeated while one waits joins it.
[[nodiscard]] core::Staged storage_space(core::AppHandle& app);
[[nodiscard]] CommandResult storage_space_of(const std::string& storage_dir);

// What the window says of the storage folder, until it is resolved: null without one set; "ready" while
// copies go into it (the folder at its path holds its mark, or is new and gets one at the first copy);
// "missing" while the storage folder, which was in use, is not there (its drive away) and recordings wait;
// "unrecognized" while the folder standing at its path lacks its mark (the storage folder that lost its
// mark) and recordings wait until it is chosen again in the settings; "away" while the folder standing
// there is not on the drive its mark was on, or is empty while jobs name copies in it (a drive's bare mount
// point): it cannot be chosen again until the drive is back; "other_mark" while it holds another storage
// folder's mark (a data folder restored from another archive) and recordings wait until it is chosen again;
// "unreadable" while its mark cannot be read (its rights, a disk error); "waiting" while the folder has not
// answered within core::FOLDER_LOOK_BOUND. The database is read here, the folder looked at on its lane
// (storage_state_of), where equal polls share an answer.
inline constexpr std::string_view STORAGE_READY = "ready";
inline constexpr std::string_view STORAGE_MISSING = "missing";
inline constexpr std::string_view STORAGE_UNRECOGNIZED = "unrecognized";
inline constexpr std::string_view STORAGE_AWAY = "away";
inline constexpr std::string_view STORAGE_OTHER_MARK = "other_mark";
inline constexpr std::string_view STORAGE_UNREADABLE = "unreadable";
inline constexpr std::string_view STORAGE_WAITING = "waiting";
// What choosing the storage folder again answers while its drive is not connected.
inline constexpr std::string_view STORAGE_DRIVE_AWAY =
    "the storage folder's drive is not connected: connect it, or choose another folder";
[[nodiscard]] core::Staged storage_state(core::AppHandle& app);
[[nodiscard]] CommandResult storage_state_of(const std::string& storage_dir,
                                             const storage::KnownStorageFolder& known);

// {"version","dataDir"}.
[[nodiscard]] CommandResult app_info(core::AppHandle& app);

// The bodies below take paths and touch them: the dispatcher runs them on the lane of their paths.

// The folder itself when it exists, else its parent (created when missing).
[[nodiscard]] CommandResult open_folder(const std::string& path);
// An existing file (anything but a folder) with its default program.
[[nodiscard]] CommandResult open_file(const std::string& path);
// THIRD_PARTY_NOTICES.txt of the resource folder with its default program.
[[nodiscard]] CommandResult open_notices(core::AppHandle& app);
// The same for the notices file at that path.
[[nodiscard]] CommandResult open_notices_file(const std::filesystem::path& notices);

// One boolean per path: whether it is an existing folder. Each path is looked at on its own lane, so a
// share that does not answer holds up no other path's answer; a path not answered within
// core::FOLDER_LOOK_BOUND counts as not available, and is looked at again once its look has ended.
[[nodiscard]] core::Staged folders_available(const std::vector<std::string>& paths);

// True until onboarding is done, and again when the chosen engine's model is missing.
[[nodiscard]] CommandResult first_run_needed(core::AppHandle& app);
[[nodiscard]] CommandResult complete_onboarding(core::AppHandle& app);

// The first component of a folder path as storage_space shows it: "/" for an absolute path.
std::string volume_root(const std::string& folder);

}  // namespace zaltrin::commands
