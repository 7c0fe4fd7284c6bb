#pragma once
// Answers a request for a file of the asset scope, for both roads the page has to such files: the
// asset:// scheme and the loopback media server (WebKit's media player loads http only).
// The file's absolute path comes percent-encoded as one path component: its text, as the page knows it
// (util::path_text, AssetScope::resolve).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_scope.h"

namespace zaltrin::shell {

struct AssetAnswer {
  AssetAnswer() = default;
  AssetAnswer(AssetAnswer&& other) noexcept;
  AssetAnswer& operator=(AssetAnswer&& other) noexcept;
  AssetAnswer(const AssetAnswer&) = delete;
  AssetAnswer& operator=(const AssetAnswer&) = delete;
  ~AssetAnswer();

  int status = 500;
  std::string reason;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type and Content-Length
  // The body: `length` bytes of the open file `fd` from `offset` (the answer owns fd), or `text`.
  int fd = -1;
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string text;

  // Hands the file over to the caller (who closes it).
  int release_fd() { return std::exchange(fd, -1); }
};

// The origin of the page, allowed to read asset answers.
inline constexpr const char* PAGE_ORIGIN = "app://localhost";

// 200 (whole file), 206 (one byte range), 416 (range past the end), 403 (not in the scope, or a path that
// is not absolute) or 404 (in the scope but not a readable regular file: a named pipe or a device is
// refused without waiting on it). May block on a slow file system: call it off the main thread.
AssetAnswer answer_asset_request(const AssetScope& scope, std::string_view encoded_path,
                                 std::string_view range_header);

}  // namespace zaltrin::shell
