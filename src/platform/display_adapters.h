#pragma once
// The display adapters of this computer, for the video-memory figure of the runtime information and
// the GPU lines of the diagnostics report, and the free memory of the first NVIDIA GPU for the engine
// choice. Two sources, both read only:
//
//   - nvidia-smi, asked two questions: the adapter question (`nvidia_smi_answer`: per GPU, one line of
//     its free memory, name, total memory (both in MiB) and driver version), whose answer is kept, and
//     the free-memory question, asked afresh before each GPU decision (`query_free_vram_mb`). No tool, a
//     failing one or one past the bounds of `program_output` gives no adapters and no free memory;
//   - /sys/class/drm/card<N> (connector entries such as card0-HDMI-A-1 are not adapters): the driver
//     is the name of device/driver, the memory device/mem_info_vram_total in bytes. Basic and virtual
//     display drivers are left out, and so are the cards of the "nvidia" driver when nvidia-smi
//     already listed adapters (the same cards, without a memory figure).
#include <chrono>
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

// The NVIDIA tool as the system finds it, and its two questions.
inline constexpr const char* NVIDIA_SMI = "nvidia-smi";
inline constexpr std::string_view NVIDIA_SMI_QUERY =
    "--query-gpu=memory.free,name,memory.total,driver_version";
inline constexpr std::string_view NVIDIA_SMI_FREE_QUERY = "--query-gpu=memory.free";
inline constexpr std::string_view NVIDIA_SMI_FORMAT = "--format=csv,noheader,nounits";

// How long the adapter question's answer serves, and how long a question that got no answer (a missing,
// failing or hanging tool) keeps both questions from running the tool again: the front end asks for
// the runtime information every few seconds, and a hanging driver would cost each question the query
// time limit.
inline constexpr std::chrono::minutes NVIDIA_SMI_ANSWER_LIFETIME{5};

// nvidia-smi's output to the adapter question (the program: a path, or a name looked up in PATH), or
// none when it gave no answer. The tool is run only when neither an answer of the same program to this
// question nor a question it left unanswered is younger than NVIDIA_SMI_ANSWER_LIFETIME; callers that
// ask meanwhile wait for that run and share its answer.
[[nodiscard]] std::optional<std::string> nvidia_smi_answer(const std::filesystem::path& program);
// Forgets the answers kept so far (tests start each case with a fresh tool).
void forget_nvidia_smi_answers();

struct DisplayAdapterSources {
  std::filesystem::path sysfs_root = "/sys";      // the tree that holds class/drm and module
  std::filesystem::path nvidia_smi = NVIDIA_SMI;  // a path, or a name looked up in PATH
};

// nvidia-smi's adapters first, in its order, then the sysfs cards by card number.
[[nodiscard]] std::vector<DisplayAdapter> list_display_adapters(const DisplayAdapterSources& sources = {});

// The adapters of nvidia-smi's answer (memory.free, name, memory.total in MiB, driver_version per
// line); a memory field that is not a whole number gives no memory figure, a line without four fields
// no adapter.
[[nodiscard]] std::vector<DisplayAdapter> parse_nvidia_smi_adapters(std::string_view output);

// Whether a DRM driver is a basic or virtual one that has no video memory of its own.
[[nodiscard]] bool is_basic_display_driver(std::string_view driver);

// The largest video memory in MiB (bytes / 1048576, rounded down); none when no adapter reports a
// figure above 0 bytes. So a card of 512 KiB gives 0.
[[nodiscard]] std::optional<uint64_t> largest_video_memory_mb(const std::vector<DisplayAdapter>& adapters);

// Where a free-memory figure comes from: nvidia-smi asked now, as every GPU decision asks it (another
// program may have taken the memory a minute ago), or the adapter question's kept answer, for figures
// the front end polls.
enum class VramReading { Fresh, Kept };

// Free memory of the first GPU in MB from nvidia-smi (found through PATH); none when the tool is
// missing, fails, passes the bounds of `program_output` (a hanging driver) or prints anything else. A
// fresh reading runs the tool unless a question left unanswered is younger than
// NVIDIA_SMI_ANSWER_LIFETIME; an unanswered fresh question is kept like that too.
[[nodiscard]] std::optional<uint64_t> query_free_vram_mb(VramReading reading = VramReading::Fresh);
// The first field of the first line of that answer as a whole number of MB ("+" allowed, blanks around
// it trimmed).
[[nodiscard]] std::optional<uint64_t> parse_free_vram(std::string_view output);

}  // namespace zaltrin::platform
