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

// The whole entry for the program at exe: Exec is the quoted program path, a blank and --minimized. A
// path that holds "%" is started through the shell instead, the path handed over as its $0
// (Exec=/bin/sh -c "exec \"$0\" \"$@\"" "<path>" --minimized, each argument quoted as above), since GIO
// looks the program up before it reads "%%" as "%" and would refuse the entry. A path that is not valid UTF-8
// cannot stand in an entry (GIO reads no Exec from it): "the program's path is not valid UTF-8".
[[nodiscard]] std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& exe);

// Writes the entry for the program at exe, replacing any other whole (an entry that cannot be written
// leaves the old one as it was). The entry's error text or the operating system's.
[[nodiscard]] std::expected<void, std::string> write_autostart_entry(const std::filesystem::path& exe);

// Writes the entry for the running program when enabled, deletes it otherwise (a missing entry counts as
// deleted). The entry's error text or the operating system's on failure.
[[nodiscard]] std::expected<void, std::string> set_autostart(bool enabled);

}  // namespace zaltrin::platform
