#pragma once
// Opening a file that must be a regular file to be read: a recording, a pack's file. Whatever else stands
// under the name (a named pipe, a device, a socket, a folder, or a link to one of them) is refused at once
// and never read: opening a named pipe to read waits until someone opens it to write, which may be never,
// and a device may give bytes without end.
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace zaltrin::platform {

inline constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";

enum class OpenFailure { NotRegular, Os };

struct OpenError {
  OpenFailure kind = OpenFailure::Os;
  int error_number = 0;  // the failed call's errno; 0 for NotRegular
  std::string text;      // NOT_A_REGULAR_FILE, or the system's text ("... (os error N)")
};

struct RegularFile {
  UniqueFd fd;            // open to read, close-on-exec, its reads blocking as usual
  struct stat info = {};  // of the open file
};

// Opens the file at path (links followed) to read. The name is looked at first, so that nothing but a
// regular file is ever opened (opening some devices has effects of its own); the open itself never waits,
// and what it opened is looked at again, so a named pipe put under the name between the two is refused
// as well. Callers read only the descriptor, never the path again.
[[nodiscard]] std::expected<RegularFile, OpenError> open_regular_file(const std::filesystem::path& path);

}  // namespace zaltrin::platform
