#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zaltrin::download {

// The SHA-256 of the file's content as 64 lowercase hexadecimal digits, read in 64 KiB blocks; the
// operating system's error text when it cannot be opened or read. Logs nothing.
[[nodiscard]] std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// Whether a computed digest matches a pinned one: 64 characters, equal ignoring ASCII letter case.
bool digest_matches(std::string_view computed, std::string_view expected);

}  // namespace zaltrin::download
