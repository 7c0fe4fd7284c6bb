#include "summarize/llama_runner.h"

#include "app/resources.h"
#include "util/paths.h"

namespace zaltrin::summarize {

std::optional<std::filesystem::path> find_gpu_llama(const app::AppHandle& app) {
  const std::filesystem::path program = app::resource_path(app, "llama-vulkan") / "llama-cli";
  if (!util::path_exists(program)) return std::nullopt;
  return program;
}

}  // namespace zaltrin::summarize
