#pragma once
// Shared libraries that the thin engine programs load at run time from the resource folder.
#include <expected>
#include <filesystem>
#include <string>

namespace zaltrin::engines {

// The folder of the running program (resolved through /proc/self/exe).
[[nodiscard]] std::filesystem::path program_dir();

class Library {
 public:
  // Loads the library at `path` for the rest of the process (it is never unloaded).
  [[nodiscard]] static std::expected<Library, std::string> open(const std::filesystem::path& path);

  // The address of a function of the library, cast to `F*`.
  template <class F>
  [[nodiscard]] std::expected<F*, std::string> function(const char* name) const {
    auto address = symbol(name);
    if (!address) return std::unexpected(address.error());
    return reinterpret_cast<F*>(*address);
  }

 private:
  [[nodiscard]] std::expected<void*, std::string> symbol(const char* name) const;
  void* handle_ = nullptr;
  std::string path_;
};

// Fills a table of function pointers from a library; the first missing function is the error.
class Binder {
 public:
  explicit Binder(const Library& library) : library_(library) {}

  template <class F>
  void operator()(F*& slot, const char* name) {
    if (!result_) return;
    auto function = library_.function<F>(name);
    if (function) {
      slot = *function;
    } else {
      result_ = std::unexpected(function.error());
    }
  }

  [[nodiscard]] const std::expected<void, std::string>& result() const { return result_; }

 private:
  const Library& library_;
  std::expected<void, std::string> result_;
};

}  // namespace zaltrin::engines
