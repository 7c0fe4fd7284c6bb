#pragma once
// Where the application keeps its files on this system (XDG base directories).
#include <filesystem>

namespace zaltrin::platform {

inline constexpr const char* APP_IDENTIFIER = "ru.zaltrin.desktop";

// $XDG_DATA_HOME/ru.zaltrin.desktop, or ~/.local/share/ru.zaltrin.desktop. Not created here.
std::filesystem::path app_data_dir();

// <app data>/logs.
std::filesystem::path app_log_dir();

// $XDG_CONFIG_HOME, or ~/.config.
std::filesystem::path config_home();

// The user's documents folder: $XDG_DOCUMENTS_DIR, then XDG_DOCUMENTS_DIR of user-dirs.dirs, then
// ~/Documents.
std::filesystem::path documents_dir();

// The user's home folder ($HOME, then the password database).
std::filesystem::path home_dir();

}  // namespace zaltrin::platform
