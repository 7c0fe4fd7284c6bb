#include "watch/walk.h"

#include <filesystem>
#include <system_error>

#include "util/unicode_text.h"
#include "worker/import/import.h"

namespace zaltrin::watch {
namespace fs = std::filesystem;
namespace {

bool is_hidden(const std::string& name) {
  return name.starts_with('.');
}

// Office programs and editors leave "~$name" files beside the ones they have open.
bool is_lock_file(const std::string& name) {
  return util::is_valid_utf8(name) && name.starts_with("~$");
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool collect_audio_files(std::string_view folder, bool recursive, int depth, std::vector<std::string>& out,
                         std::vector<std::string>* listed) {
  std::error_code ec;
  fs::directory_iterator entries(fs::path(folder), ec);
  if (ec) return false;
  if (listed != nullptr) listed->emplace_back(folder);
  const fs::directory_iterator end;
  for (; entries != end; entries.increment(ec)) {
    if (ec) break;
    const std::string name = entries->path().filename().string();
    // The type comes with the listing where the file system gives it; otherwise it is asked for.
    std::error_code type_error;
    const bool link = entries->is_symlink(type_error);
    if (type_error || link || is_hidden(name)) continue;
    const bool directory = entries->is_directory(type_error);
    if (type_error) continue;
    const std::string path = join_path(folder, name);
    if (directory) {
      if (recursive && depth < WALK_MAX_DEPTH) {
        // An unreadable sub-folder adds nothing; the walk goes on.
        (void)collect_audio_files(path, true, depth + 1, out, listed);
      }
      continue;
    }
    // Only regular files: a pipe or a device named like audio would block the import that opens it.
    if (!entries->is_regular_file(type_error) || type_error || is_lock_file(name)) continue;
    if (worker::is_audio_file(path)) out.push_back(path);
  }
  return true;
}

}  // namespace zaltrin::watch
