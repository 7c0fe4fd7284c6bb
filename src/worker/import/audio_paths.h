#pragma once
// Which paths are recordings and what a folder or a shown path stands for: by their texts and what the
// folders hold, nothing imported. Which watched folder a path lies in is a question of its text
// (storage::is_inside_folder, storage/files/long_path.h).
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::worker {

// Appends the audio files that path stands for: the path itself when it is not a folder and its name
// looks like audio (it need not exist), or every audio file below a folder at any depth, links
// followed. A folder reached a second time (the same device and inode, through a link) is passed over,
// so link cycles end and a linked folder's files are listed once. The path is its text from the page
// (util::path_of_text): a file URI of a path that is not UTF-8 stands for that path.
void expand_audio_paths(const std::string& path, std::vector<std::string>& out);

// The file name has an extension (after a dot that is not the name's first character) that is, in
// lower case, one of wav, mp3, m4a, ogg, flac.
bool is_audio_file(std::string_view path);

}  // namespace zaltrin::worker
