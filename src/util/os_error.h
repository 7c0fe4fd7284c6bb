#pragma once
#include <string>
#include <system_error>

namespace zaltrin::util {

// An operating-system failure as the front end shows it: the system's message, then " (os error N)".
// os_error_text(ENOENT) == "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace zaltrin::util
