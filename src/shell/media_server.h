#pragma once
// A loopback HTTP server for the files of the asset scope. WebKitGTK's media player loads only http(s)
// and blob URLs, so the player's audio comes from here rather than from the asset:// scheme:
//   http://127.0.0.1:<port>/<secret>/<percent-encoded absolute path>
// Only 127.0.0.1 is listened on, every path must carry the secret drawn at start, and only files in
// the scope are served (GET and HEAD, one byte range per request, one request per connection). A request
// head has a few seconds to arrive whole, and a request line without the secret is dropped unanswered
// at its first wrong byte, so no local process can hold the connection slots without the secret.
#include <condition_variable>
#include <expected>
#include <mutex>
#include <set>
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

  // Answers one connection (exposed for tests): reads one request, writes one answer (none to a request
  // without the secret), closes the socket.
  void serve_connection(int fd) const;
  AssetAnswer answer_for(std::string_view target, const std::string& range) const;

 private:
  void accept_loop();
  bool take_slot(int fd);
  void release_slot(int fd);

  const AssetScope& scope_;
  int listen_fd_ = -1;
  std::string secret_;
  std::string prefix_;
  std::mutex slots_mutex_;
  std::condition_variable slot_freed_;  // also: the accepting thread ended
  int connections_ = 0;
  std::set<int> open_fds_;  // the connections being served
  bool accepting_ = false;  // the accepting thread runs
  bool stopping_ = false;   // the server is being destroyed: no new connection is served
};

}  // namespace zaltrin::shell
