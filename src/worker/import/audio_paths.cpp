/*
 * Expands one path into audio files by a depth-first walk that appends to the caller's list,
 * judging files by name alone.
 */
#include "worker/import/audio_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "storage/files/long_path.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/unicode_text.h"

namespace zaltrin::worker {
namespace fs = std::filesystem;
namespace {

void expand_into(const std::string& path, std::vector<std::string>& out, std::set<util::FileId>& visited) {
  struct stat info {};
  // A failed stat, as for a dangling link, falls through to the name check below.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    // Noted before its entries are read, so a link back to this folder ends here.
    if (!visited.insert(util::file_id(info)).second) return;
    std::error_code ec;
    // An error ends this folder's listing quietly; files already appended stay.
    for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      expand_into(it->path().string(), out, visited);
    }
    return;
  }
  if (is_audio_file(path)) out.push_back(path);
}

}  // namespace

void expand_audio_paths(const std::string& path, std::vector<std::string>& out) {
  // Fresh for each call, so overlapping calls can repeat a file; expanded_files in import.cpp
  // drops equal texts.
  std::set<util::FileId> visited;
  expand_into(util::path_of_text(path), out, visited);
}

bool is_audio_file(std::string_view path) {
  const auto name = storage::file_name_of(path);
  if (!name) return false;
  const size_t dot = name->rfind('.');
  // "talk.v2.MP3" goes on with "MP3"; ".mp3" has its dot at 0 and is refused.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name->substr(dot + 1));
  if (!util::is_valid_utf8(extension)) return false;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "wav" || extension == "mp3" || extension == "m4a" || extension == "ogg" ||
         extension == "flac";
}

}  // namespace zaltrin::worker
