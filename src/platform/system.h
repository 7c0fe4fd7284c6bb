#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zaltrin::platform {

struct DiskSpace {
  uint64_t free_bytes = 0;  // available to this user
  uint64_t total_bytes = 0;
};

// Space of the file system that holds path (which must exist); none when it cannot be read.
[[nodiscard]] std::optional<DiskSpace> disk_space(const std::filesystem::path& path);

// Bytes available to this user on the file system of path; none when it cannot be read.
[[nodiscard]] std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path);

// Logical processors online, at least 1.
unsigned cpu_count();

}  // namespace zaltrin::platform
