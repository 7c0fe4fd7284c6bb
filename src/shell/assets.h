#pragma once
// The front end embedded in the program: one record per file of the front-end build, keyed by its URL
// path, its bytes Brotli-compressed. The table is generated at build time (tools/asset_table).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zaltrin::shell {

struct AssetRecord {
  std::string_view key;                   // "/index.html", "/assets/index-<hash>.js", ...
  std::span<const unsigned char> packed;  // Brotli
};

// The generated table; "/index.html" first.
std::span<const AssetRecord> embedded_assets();

// The decompressed bytes of the record with exactly this key; none for an unknown key or a record that
// does not decompress.
[[nodiscard]] std::optional<std::string> asset_bytes(std::span<const AssetRecord> table,
                                                     std::string_view key);

// Content type for a file name by its extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view path);

// The window icon: a PNG embedded in the program.
extern const unsigned char WINDOW_ICON_PNG[];
extern const size_t WINDOW_ICON_PNG_SIZE;
// The tray image: a 32 x 32 RGBA PNG.
extern const unsigned char TRAY_ICON_PNG[];
extern const size_t TRAY_ICON_PNG_SIZE;
// The page side of the bridge (the front end's ui/shell/page-bridge.js), as text.
extern const unsigned char PAGE_BRIDGE_JS[];
extern const size_t PAGE_BRIDGE_JS_SIZE;

}  // namespace zaltrin::shell
