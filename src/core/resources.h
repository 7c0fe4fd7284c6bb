#pragma once
// The one lookup of the files that ship with the program (engine programs, their models, the ONNX
// Runtime library, the notices).
#include <filesystem>
#include <string_view>

namespace zaltrin::core {

class AppHandle;

// <resource folder>/<name> when something is there; otherwise, in development builds, the same name
// in the source tree's resources/ folder (returned unchecked). Never fails.
std::filesystem::path resource_path(const AppHandle& app, std::string_view name);

// The installed resource folder beside the running program: <exe dir>/../lib/zaltrin.
std::filesystem::path default_resource_dir();

}  // namespace zaltrin::core
