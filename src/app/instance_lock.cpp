/*
 * Opens the lock file and asks for the lock without waiting. The open descriptor moves into the
 * returned InstanceLock, so the lock lasts until that object closes it.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace zaltrin::app {

std::expected<InstanceLock, std::string> InstanceLock::take(const std::filesystem::path& data_dir) {
  std::error_code ec;
  // ec goes unread: a folder that could not be made shows up as the open below failing.
  std::filesystem::create_directories(data_dir, ec);
  const std::filesystem::path path = data_dir / INSTANCE_LOCK_FILE;
  platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid())
    return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    return std::unexpected(DATA_FOLDER_IN_USE);
  return InstanceLock(std::move(file));
}

}  // namespace zaltrin::app
