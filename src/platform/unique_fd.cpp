/*
 * Closes the descriptor held so far whenever a UniqueFd takes another.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace zaltrin::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Emptying other first leaves one owner; self-assignment must not close the descriptor.
  if (this != &other) reset(std::exchange(other.fd_, -1));
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace zaltrin::platform
