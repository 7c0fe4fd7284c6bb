/*
 * Builds each folder path from the environment, falling back to a place under the home folder. An
 * empty path is the internal sign for "not set", so each step tests it before trying the next
 * source. Nothing is cached, created or checked for existence.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace zaltrin::platform {
namespace {

// Unset, empty and relative values all give an empty path, so callers fall back rather than depend
// on the working directory.
std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path{};
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::filesystem::path documents_from_user_dirs() {
  std::ifstream file(config_home() / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  while (std::getline(file, line)) {
    // Matches only at the line's start, so a line beginning with # is passed over; the first match
    // decides.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.empty() || value.back() != '"') return {};
    value.pop_back();
    // "$HOME/Documents" is cut at 6 to "Documents", since joining "/Documents" would replace the
    // home path; a bare "$HOME" is cut at 5, as 6 would throw.
    if (value.rfind("$HOME", 0) == 0) return home_dir() / value.substr(value.size() > 5 ? 6 : 5);
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path{};
  }
  return {};
}

}  // namespace

std::filesystem::path home_dir() {
  if (auto home = env_path("HOME"); !home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path app_data_dir() {
  auto base = env_path("XDG_DATA_HOME");
  if (base.empty()) base = home_dir() / ".local" / "share";
  return base / APP_IDENTIFIER;
}

std::filesystem::path app_log_dir() {
  return app_data_dir() / "logs";
}

std::filesystem::path config_home() {
  auto base = env_path("XDG_CONFIG_HOME");
  return base.empty() ? home_dir() / ".config" : base;
}

std::filesystem::path documents_dir() {
  if (auto dir = env_path("XDG_DOCUMENTS_DIR"); !dir.empty()) return dir;
  if (auto dir = documents_from_user_dirs(); !dir.empty()) return dir;
  return home_dir() / "Documents";
}

}  // namespace zaltrin::platform
