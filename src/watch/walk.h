#pragma once
// The walk of a watched folder: the audio files below it, hidden entries and links left out.
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::watch {

// Sub-folders deeper than this many levels below the watched folder are not listed.
inline constexpr int WALK_MAX_DEPTH = 6;
// Why a watched folder gives nothing when it cannot be listed.
inline constexpr const char* FOLDER_NOT_READABLE = "folder is not readable";

// The folder text joined with a name by "/", none added after a folder that already ends in one.
std::string join_path(std::string_view folder, std::string_view name);

// Appends to `out` the audio files under `folder` (its sub-folders too when `recursive`, down to
// WALK_MAX_DEPTH levels), in the order the system lists them; a sub-folder's files come at the place of
// its entry. Paths are the folder text joined with the names by "/" (none added after a folder that
// already ends in one); bytes are kept as the system gives them. Symbolic links are neither followed
// nor collected; entries whose names begin with "." (files and folders) are hidden, and so are files
// whose UTF-8 names begin with "~$". Callers pass depth 0. False, with `out` unchanged, when `folder`
// itself cannot be listed; an unreadable sub-folder only contributes nothing. `listed`, when given, gets
// every folder the walk listed, as the paths of the files name it.
bool collect_audio_files(std::string_view folder, bool recursive, int depth, std::vector<std::string>& out,
                         std::vector<std::string>* listed = nullptr);

}  // namespace zaltrin::watch
