#pragma once
// One run of the language-model program (llama-cli) for one prompt: the exact command line, a reader
// thread per output stream, a 200 ms watch loop with cancel and progress, and the error texts of a
// failed run. The CPU build lives in the resource folder "llama", the Vulkan build in "llama-vulkan".
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asr/asr_types.h"
#include "core/app_handle.h"
#include "platform/process.h"

namespace zaltrin::summarize {

inline constexpr const char* LLAMA_EXE = "llama-cli";
inline constexpr const char* LLAMA_DIR = "llama";
inline constexpr const char* LLAMA_VULKAN_DIR = "llama-vulkan";
inline constexpr const char* LLAMA_CANCELED = "canceled";
// Standard output of this many bytes counts as a whole run for the progress estimate.
inline constexpr double LLAMA_PROGRESS_FULL_BYTES = 3000.0;
inline constexpr float LLAMA_PROGRESS_MAX = 0.95f;
// The longest standard-error tail kept for the error text.
inline constexpr size_t LLAMA_STDERR_TAIL_BYTES = 4000;

struct LlamaRequest {
  std::filesystem::path program;  // the CPU or GPU build
  std::filesystem::path model;    // the GGUF file
  std::string prompt;             // passed whole as one argument
  uint32_t threads = 1;
  bool low_priority = false;  // a lowered priority, and "--prio" "-1"
  bool gpu = false;           // let the program offload layers to the GPU
  bool paragraph = false;     // paragraph mode: system prompt and chat template
  uint32_t max_tokens = 2000;
  // This run's estimated progress, 0 to 0.95, on the caller's thread while the program runs.
  std::function<void(double fraction)> on_progress;
};

enum class LlamaFailure {
  EngineFailed,  // the start, a non-zero exit or a blank output: "engine_failed: ..."
  StatusFailed,  // asking the operating system about the running program failed: its error text alone
};

struct LlamaError {
  LlamaFailure kind;
  std::string text;  // the error text the summary reports
};

// Completed with the program's whole standard output (untrimmed), canceled ("canceled") when cancel
// was set (the program is killed and waited for, within one 200 ms tick), or failed.
using LlamaOutcome = asr::RunOutcome<std::string, LlamaError>;

// The argument list after the program name.
std::vector<std::string> llama_arguments(const LlamaRequest& request);

// Runs the program to its end; blocks the calling thread.
[[nodiscard]] LlamaOutcome run_llama(const LlamaRequest& request, const std::atomic<bool>& cancel);

// llama/llama-cli in the resource folder (unchecked).
std::filesystem::path llama_exe_path(const core::AppHandle& app);

// llama-vulkan/llama-cli in the resource folder when it exists; none otherwise.
std::optional<std::filesystem::path> find_gpu_llama(const core::AppHandle& app);

// Reader thread bodies. collect_stdout keeps the whole text and adds the raw byte count of every read
// to the counter; read_stderr_tail keeps the last LLAMA_STDERR_TAIL_BYTES bytes, starting on a character
// boundary. Both turn ill-formed UTF-8 into U+FFFD, end at the end of the stream or a read error, and
// close the pipe.
std::string collect_stdout(std::shared_ptr<std::atomic<uint64_t>> counter, platform::UniqueFd pipe);
std::string read_stderr_tail(platform::UniqueFd pipe);

}  // namespace zaltrin::summarize
