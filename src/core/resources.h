#pragma once
// The one lookup of the files that ship with the program (engine programs, their models, the ONNX
// Runtime library, the notices).
#include <filesystem>
#include <string_view>

namespace zaltrin::core {

class AppHandle;

// <resource folder>/<name>. Only a development build (brand::development_build) looks further: when
// nothing is there, the same name in the source tree's resources/ folder (returned unchecked). A
// release never names a path outside its own installation. Never fails.
std::filesystem::path resource_path(const AppHandle& app, std::string_view name);

// The installed resource folder beside the running program: <exe dir>/../lib/zaltrin.
std::filesystem::path default_resource_dir();

}  // namespace zaltrin::core
