#pragma once
// Whole-file writes for files built in memory.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zaltrin::util {

// Creates the file, or truncates an existing one, and writes all the bytes; the operating system's
// error text ("... (os error N)") when it cannot be opened or written.
[[nodiscard]] std::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                                std::string_view bytes);

}  // namespace zaltrin::util
