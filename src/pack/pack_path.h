#pragma once
// Paths inside a pack, as its manifest writes them. Packs are made on Windows as often as anywhere, so
// a path is read the Windows way on every system: "\" and "/" both separate folders, and drive letters,
// UNC shares and device forms are prefixes.
#include <filesystem>
#include <string_view>

namespace zaltrin::pack {

// Whether the path stays inside the pack: not absolute, no drive or other prefix ("C:x", "\\server\share",
// "\\?\..." and "\\.\..."), no leading separator and no ".." component. "." and empty components (doubled
// separators) are allowed; the empty path is safe.
bool is_safe_pack_path(std::string_view path);

// The pack folder joined with a safe path, component by component ("." and empty ones dropped).
std::filesystem::path join_pack_path(const std::filesystem::path& folder, std::string_view path);

}  // namespace zaltrin::pack
