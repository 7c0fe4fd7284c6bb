#pragma once
// Starting with the session: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/zaltrin.desktop, that
// runs the program with --minimized.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zaltrin::platform {

// $XDG_CONFIG_HOME/autostart/zaltrin.desktop.
std::filesystem::path autostart_entry_path();

// One argument of an Exec line: quoted, with `"` `` ` `` `$` `\` escaped by a backslash and `%` written
// as `%%`, then written as a desktop-entry string value (backslashes doubled, control characters as
// \n, \t, \r), so that the launcher hands exactly `argument` to the program.
std::string desktop_exec_argument(std::string_view argument);

// The whole entry for the program at exe: Exec is the quoted program path, a blank and --minimized.
std::string autostart_entry_text(const std::filesystem::path& exe);

// Writes the entry for the running program (replacing any other) when enabled, deletes it otherwise
// (a missing entry counts as deleted). The operating system's error text on failure.
[[nodiscard]] std::expected<void, std::string> set_autostart(bool enabled);

}  // namespace zaltrin::platform
