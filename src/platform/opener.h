#pragma once
// Opening files, folders and addresses with the user's default programs (GIO's default handlers). Never
// through a shell: the handler is started with the file:// URI or the address as one argument.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zaltrin::platform {

// Why an open failed, in the numbers the front end sees in "cannot open (N)".
enum class LaunchFailure {
  Missing = 2,     // the file or folder does not exist
  NoHandler = 31,  // no program is set up for this kind of file or address
  Launch = 0,      // the program could not be started
};

// "cannot open (N)".
std::string open_failure_text(LaunchFailure failure);

// Opens an address (anything with a scheme, "mailto:" too) or a path with its default program. The
// error is the text of open_failure_text.
[[nodiscard]] std::expected<void, std::string> shell_open(std::string_view target);

// Creates the folder with its missing parents (an empty path creates nothing and shows the home
// folder), then shows it in the default file manager. Errors: the operating system's text when the folder
// cannot be created, "program not found" when no program shows folders, else the launcher's text.
[[nodiscard]] std::expected<void, std::string> reveal_folder(const std::filesystem::path& folder);

}  // namespace zaltrin::platform
