#pragma once
// Which paths are recordings, what a folder or a shown path stands for, and which watched folder a path
// lies in: by their texts and what the folders hold, nothing imported.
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

// The comparison key of a path: trailing slashes removed. Only '/' separates names here ("W\old" is a
// name of its own), and letter case is kept, as the file system compares names byte for byte.
std::string normalize_path_key(std::string_view path);

// Whether path is folder or lies below it, compared by normalize_path_key; false for a blank folder.
bool is_inside_folder(std::string_view path, std::string_view folder);

}  // namespace zaltrin::worker
