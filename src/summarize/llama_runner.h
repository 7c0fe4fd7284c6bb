#pragma once
// The language-model program (llama-cli).
#include <filesystem>
#include <optional>

#include "app/app_handle.h"

namespace zaltrin::summarize {

// The GPU (Vulkan) build of the language-model program: <resources>/llama-vulkan/llama-cli when its
// metadata can be read; none otherwise.
std::optional<std::filesystem::path> find_gpu_llama(const app::AppHandle& app);

}  // namespace zaltrin::summarize
