#pragma once
// The commands over the watcher's walk and memory.
#include <string>

#include "core/app_state.h"
#include "core/command_result.h"

namespace zaltrin::watch {

// The audio files a watched folder would offer, as their texts (util::path_text) in walk order; "folder is
// not readable" when the folder itself cannot be listed. The folder is named by its text too.
[[nodiscard]] core::CommandResult folder_audio_files(const std::string& path, bool recursive);

// Empties watched_files (watched_folders stays); answers the number of rows deleted.
[[nodiscard]] core::CommandResult clear_watched_files(core::AppState& state);

}  // namespace zaltrin::watch
