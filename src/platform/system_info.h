#pragma once
// Readings of the machine for the diagnostics report: the operating system, the processor and the
// memory. The root folder is injectable so that tests can stand in /etc and /proc.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zaltrin::platform {

// The parts of an operating-system description. Here: the release's NAME and VERSION_ID, the kernel
// release as the build, no update number.
struct OsFacts {
  std::string product;
  std::string version;
  std::string build;
  uint32_t update = 0;
};

// "{product} {version} ({build})", or "({build}.{update})" when the update number is not 0. A build that
// is an unsigned 32-bit decimal (one leading "+" allowed) above 21999 turns every "Windows 10" of the
// product into "Windows 11".
std::string describe_os(const OsFacts& facts);

// From <root>/etc/os-release, else <root>/usr/lib/os-release, and uname; none when neither file reads.
// NAME defaults to "Linux" when a file lacks it.
std::optional<OsFacts> read_os_facts(const std::filesystem::path& root = "/");

// describe_os of read_os_facts, or "linux".
std::string os_description(const std::filesystem::path& root = "/");

// The first "model name" of <root>/proc/cpuinfo, trimmed; "unknown" when there is none.
std::string cpu_name(const std::filesystem::path& root = "/");

struct MemoryInfo {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};

// MemTotal and MemAvailable of <root>/proc/meminfo; none unless both read.
std::optional<MemoryInfo> memory_info(const std::filesystem::path& root = "/");

}  // namespace zaltrin::platform
