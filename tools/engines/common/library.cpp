/*
 * Finds the running program's folder, falling back to the current one, and wraps dlopen and dlsym
 * so that failures come back as error texts.
 */
#include "common/library.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace zaltrin::engines {

std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : exe.parent_path();
}

std::expected<Library, std::string> Library::open(const std::filesystem::path& path) {
  Library library;
  library.path_ = path.string();
  // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
  // keeps the library's symbols from libraries loaded later.
  library.handle_ = dlopen(library.path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library.handle_ == nullptr) return std::unexpected(fmt::format("cannot load {}", dlerror()));
  return library;
}

std::expected<void*, std::string> Library::symbol(const char* name) const {
  void* address = dlsym(handle_, name);
  if (address == nullptr) return std::unexpected(fmt::format("{} has no function {}", path_, name));
  return address;
}

}  // namespace zaltrin::engines
