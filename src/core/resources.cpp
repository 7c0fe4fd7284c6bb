/*
 * Finds shipped files relative to the running executable's own location, with a fallback to the
 * source tree in development builds.
 */
#include "core/resources.h"

#include "brand/build_facts.h"
#include "core/app_handle.h"

namespace zaltrin::core {

std::filesystem::path default_resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // The first parent_path drops the program's name, the second its folder: /opt/z/bin/app gives
  // /opt/z/lib/zaltrin.
  return exe.parent_path().parent_path() / "lib" / "zaltrin";
}

std::filesystem::path resource_path(const AppHandle& app, std::string_view name) {
  const auto dir = app.resource_dir();
  auto path = dir / name;
  if (!brand::development_build()) return path;
  std::error_code ec;
  if (dir.empty() || !std::filesystem::exists(path, ec)) {
    return std::filesystem::path(brand::build_facts().source_dir) / "resources" / name;
  }
  return path;
}

}  // namespace zaltrin::core
