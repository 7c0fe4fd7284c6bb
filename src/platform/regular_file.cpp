#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error.h"

namespace zaltrin::platform {
namespace {

std::unexpected<OpenError> os_failure(int error_number) {
  return std::unexpected(OpenError{OpenFailure::Os, error_number, util::os_error_text(error_number)});
}

std::unexpected<OpenError> not_regular() {
  return std::unexpected(OpenError{OpenFailure::NotRegular, 0, std::string(NOT_A_REGULAR_FILE)});
}

}  // namespace

std::expected<RegularFile, OpenError> open_regular_file(const std::filesystem::path& path) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return os_failure(errno);
  if (!S_ISREG(named.st_mode)) return not_regular();

  RegularFile file;
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.fd.valid()) return os_failure(errno);
  if (::fstat(file.fd.get(), &file.info) != 0) return os_failure(errno);
  if (!S_ISREG(file.info.st_mode)) return not_regular();
  // O_NONBLOCK changes nothing for a regular file's reads; it goes all the same, so that the descriptor
  // is an ordinary one for whoever reads it. A failure here leaves it as harmless as it is.
  if (const int flags = ::fcntl(file.fd.get(), F_GETFL); flags >= 0)
    (void)::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

}  // namespace zaltrin::platform
