#pragma once
// A loopback HTTP server for the files of the asset scope. WebKitGTK's media player loads only http(s)
// and blob URLs, so the player's audio comes from here rather than from the asset:// scheme:
//   http://127.0.0.1:<port>/<secret>/<percent-encoded absolute path>
// Only 127.0.0.1 is listened on, every path must carry the secret drawn at start, and only files in
// the scope are served (GET and HEAD, one byte range per request, one request per connection).
#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "shell/asset_files.h"
#include "shell/asset_scope.h"

namespace zaltrin::shell {

class MediaServer {
 public:
  explicit MediaServer(const AssetScope& scope) : scope_(scope) {}
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Binds a free port on 127.0.0.1 and starts the accepting thread.
  [[nodiscard]] std::expected<void, std::string> start();

  // "http://127.0.0.1:<port>/<secret>/"; a path percent-encoded as one component follows it.
  const std::string& url_prefix() const { return prefix_; }

  // Answers one connection (exposed for tests): reads one request, writes one answer, closes the socket.
  void serve_connection(int fd) const;
  AssetAnswer answer_for(std::string_view target, const std::string& range) const;

 private:
  void accept_loop();

  const AssetScope& scope_;
  int listen_fd_ = -1;
  std::string secret_;
  std::string prefix_;
  std::atomic<int> connections_{0};
};

}  // namespace zaltrin::shell
