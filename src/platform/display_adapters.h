#pragma once
// The display adapters of this computer, for the video-memory figure of the runtime information and
// the GPU lines of the diagnostics report. Two sources, both read only:
//
//   - `nvidia-smi --query-gpu=name,memory.total,driver_version --format=csv,noheader,nounits`: one
//     adapter per line, its memory in MiB (no tool, a failing one or one past the bounds of
//     `program_output`: no adapters from it);
//   - /sys/class/drm/card<N> (connector entries such as card0-HDMI-A-1 are not adapters): the driver
//     is the name of device/driver, the memory device/mem_info_vram_total in bytes. Basic and virtual
//     display drivers are left out, and so are the cards of the "nvidia" driver when nvidia-smi
//     already listed adapters (the same cards, without a memory figure).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::platform {

struct DisplayAdapter {
  std::string description;               // nvidia-smi's name; product_name or "<driver> <vendor>:<device>"
  std::optional<uint64_t> memory_bytes;  // none when the adapter reports no usable figure
  std::string driver;                    // the kernel driver's name ("nvidia" for nvidia-smi's lines)
  std::string driver_version;            // empty when unknown
};

struct DisplayAdapterSources {
  std::filesystem::path sysfs_root = "/sys";        // the tree that holds class/drm and module
  std::filesystem::path nvidia_smi = "nvidia-smi";  // a path, or a name looked up in PATH
};

// nvidia-smi's adapters first, in its order, then the sysfs cards by card number.
[[nodiscard]] std::vector<DisplayAdapter> list_display_adapters(const DisplayAdapterSources& sources = {});

// The adapters of nvidia-smi's csv output (name, memory.total in MiB, driver_version per line); a
// memory field that is not a whole number gives no memory figure, a line without three fields no adapter.
[[nodiscard]] std::vector<DisplayAdapter> parse_nvidia_smi_adapters(std::string_view output);

// Whether a DRM driver is a basic or virtual one that has no video memory of its own.
[[nodiscard]] bool is_basic_display_driver(std::string_view driver);

// The largest video memory in MiB (bytes / 1048576, rounded down); none when no adapter reports a
// figure above 0 bytes. So a card of 512 KiB gives 0.
[[nodiscard]] std::optional<uint64_t> largest_video_memory_mb(const std::vector<DisplayAdapter>& adapters);

// Free memory of the first GPU in MB from `nvidia-smi --query-gpu=memory.free
// --format=csv,noheader,nounits` (found through PATH); none when the tool is missing, fails, passes the
// bounds of `program_output` (a hanging driver) or prints anything else.
[[nodiscard]] std::optional<uint64_t> query_free_vram_mb();
// The first line of that output as a whole number of MB ("+" allowed, blanks around it trimmed).
[[nodiscard]] std::optional<uint64_t> parse_free_vram(std::string_view output);

}  // namespace zaltrin::platform
