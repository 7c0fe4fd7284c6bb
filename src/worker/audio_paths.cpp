#include "worker/import.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "storage/long_path.h"
#include "util/files.h"
#include "util/unicode_text.h"

// Which paths are recordings, what a folder or a shown path stands for, and which watched folder a path
// lies in: by their texts and what the folders hold, nothing imported.
namespace zaltrin::worker {
namespace fs = std::filesystem;
namespace {

// The page knows a path only as its text, in which the bytes of a name that is not UTF-8 (an old card's
// CP1251 name) read as U+FFFD: a path given so that names nothing stands for the files of its folder whose
// names read so. None for any other path.
std::vector<std::string> files_shown_as(const std::string& path) {
  std::vector<std::string> files;
  const auto name = storage::file_name_of(path);
  const auto folder = storage::parent_of(path);
  if (!name || !folder || name->find("\uFFFD") == std::string_view::npos) return files;
  std::error_code ec;
  for (fs::directory_iterator it(std::string(*folder), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string real = it->path().filename().string();
    if (!util::is_valid_utf8(real) && util::utf8_lossy(real) == *name)
      files.push_back((fs::path(std::string(*folder)) / real).string());
  }
  return files;
}

void expand_into(const std::string& path, std::vector<std::string>& out, std::set<util::FileId>& visited) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    if (auto real = files_shown_as(path); !real.empty()) {
      for (const auto& file : real) expand_into(file, out, visited);
      return;
    }
  }
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (!visited.insert(util::file_id(info)).second) return;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      expand_into(it->path().string(), out, visited);
    }
    return;
  }
  if (is_audio_file(path)) out.push_back(path);
}

}  // namespace

void expand_audio_paths(const std::string& path, std::vector<std::string>& out) {
  std::set<util::FileId> visited;
  expand_into(path, out, visited);
}

bool is_audio_file(std::string_view path) {
  const auto name = storage::file_name_of(path);
  if (!name) return false;
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name->substr(dot + 1));
  if (!util::is_valid_utf8(extension)) return false;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "wav" || extension == "mp3" || extension == "m4a" || extension == "ogg" ||
         extension == "flac";
}

std::string normalize_path_key(std::string_view path) {
  std::string key(path);
  while (!key.empty() && key.back() == '/') key.pop_back();
  // Letter case stays: Linux tells /Rec and /rec apart, and so does the key.
  return key;
}

bool is_inside_folder(std::string_view path, std::string_view folder) {
  if (util::trim_unicode(folder).empty()) return false;
  const std::string a = normalize_path_key(path);
  const std::string b = normalize_path_key(folder);
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

}  // namespace zaltrin::worker
