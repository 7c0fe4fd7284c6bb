#pragma once
// The two URL schemes of the web view:
//   app://localhost/<path>        the embedded front end, from memory; nothing else
//   asset://localhost/<encoded>   a local file the back end let into the asset scope, with byte ranges;
//                                 <encoded> is the absolute path, percent-encoded as one component
#include <webkit2/webkit2.h>

#include <span>

#include "shell/asset_scope.h"
#include "shell/assets.h"

namespace zaltrin::shell {

inline constexpr const char* APP_SCHEME = "app";
inline constexpr const char* ASSET_SCHEME = "asset";
inline constexpr const char* APP_ORIGIN = "app://localhost";
inline constexpr const char* START_URL = "app://localhost/index.html";

// Registers both schemes on the context. The table and the scope must outlive the context.
void register_schemes(WebKitWebContext* context, std::span<const AssetRecord> table, const AssetScope& scope);

// True for a URI the main window may show (the app scheme on host localhost).
bool is_app_uri(const char* uri);

}  // namespace zaltrin::shell
