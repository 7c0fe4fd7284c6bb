/*
 * Asks the system for file-system space and the processors online; free_disk_bytes takes its
 * number from disk_space, so both fail together.
 */
#include "platform/system.h"

#include <sys/statvfs.h>
#include <unistd.h>

namespace zaltrin::platform {

std::optional<DiskSpace> disk_space(const std::filesystem::path& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // Both counts are in units of f_frsize. Widening before the multiplication keeps the product in
  // 64 bits.
  return DiskSpace{static_cast<uint64_t>(info.f_bavail) * info.f_frsize,
                   static_cast<uint64_t>(info.f_blocks) * info.f_frsize};
}

std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  auto space = disk_space(path);
  if (!space) return std::nullopt;
  return space->free_bytes;
}

unsigned cpu_count() {
  return cpu_count_from(sysconf(_SC_NPROCESSORS_ONLN));
}

unsigned cpu_count_from(long reported) {
  return reported > 0 ? static_cast<unsigned>(reported) : 0;
}

}  // namespace zaltrin::platform
