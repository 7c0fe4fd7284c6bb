#pragma once
// The two URL schemes of the web view:
//   app://localhost/<path>        the embedded front end, from memory, and the bridge's large answers
//                                 (app://localhost/__answer/<call id>, each served once); nothing else
//   asset://localhost/<encoded>   a local file the back end let into the asset scope, with byte ranges;
//                                 <encoded> is the absolute path, percent-encoded as one component
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "shell/asset_scope.h"
#include "shell/assets.h"

namespace zaltrin::shell {

inline constexpr const char* APP_SCHEME = "app";
inline constexpr const char* ASSET_SCHEME = "asset";
inline constexpr const char* APP_ORIGIN = "app://localhost";
inline constexpr const char* START_URL = "app://localhost/index.html";

// The bridge's large answers that wait for the page to fetch them, by call id. Main thread only.
class LargeAnswers {
 public:
  void put(int64_t id, std::string text) { texts_.insert_or_assign(id, std::move(text)); }
  // The answer, once; nothing for an id not waiting.
  std::optional<std::string> take(int64_t id);
  // A new page: what the last one did not fetch is dropped.
  void clear() { texts_.clear(); }

 private:
  std::unordered_map<int64_t, std::string> texts_;
};

// Registers both schemes on the context. The table, the scope and the answers must outlive the context.
void register_schemes(WebKitWebContext* context, std::span<const AssetRecord> table, const AssetScope& scope,
                      LargeAnswers& answers);

// True for a URI the main window may show (the app scheme on host localhost).
bool is_app_uri(const char* uri);

}  // namespace zaltrin::shell
