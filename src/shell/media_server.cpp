#include "shell/media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "shell/asset_files.h"
#include "util/os_error.h"
#include "util/threads.h"

namespace zaltrin::shell {

namespace {

constexpr size_t MAX_REQUEST_HEAD = 16384;
constexpr int MAX_CONNECTIONS = 32;
constexpr int IO_TIMEOUT_MS = 10000;
// A request head must arrive whole within this time, however slowly its bytes come; a connection that
// arrives while all slots are taken waits up to twice as long for one (one frees within the deadline).
constexpr int HEAD_DEADLINE_MS = 3000;

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether the head received so far can still be a request whose target starts with `prefix`: a method
// of at most 16 characters, one space, then the prefix. Known to be false as soon as one byte differs.
bool may_carry_prefix(std::string_view head, std::string_view prefix) {
  constexpr size_t MAX_METHOD = 16;
  const auto space = head.find(' ');
  const auto line_end = head.find_first_of("\r\n");
  if (space == std::string_view::npos) return line_end == std::string_view::npos && head.size() <= MAX_METHOD;
  if (space > MAX_METHOD || (line_end != std::string_view::npos && line_end < space)) return false;
  const std::string_view target = head.substr(space + 1);
  const size_t n = std::min(target.size(), prefix.size());
  return target.substr(0, n) == prefix.substr(0, n);
}

// Reads up to the blank line that ends the request head, within HEAD_DEADLINE_MS all told; empty on a
// timeout, an error, a head too big, or a request line that does not carry `prefix` (dropped as soon as
// a byte tells).
std::string read_head(int fd, std::string_view prefix) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HEAD_DEADLINE_MS);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > MAX_REQUEST_HEAD || !may_carry_prefix(head, prefix)) return {};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    head.append(buffer, static_cast<size_t>(n));
  }
  if (!may_carry_prefix(head, prefix)) return {};
  return head.substr(0, head.find("\r\n\r\n"));
}

void write_simple(int fd, int status, const char* reason) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  send_all(fd, text.data(), text.size());
}

// The parts of a request head that the server reads; none when its request line is malformed.
struct Request {
  std::string_view method;
  std::string_view target;
  std::string range;  // the Range header's value, empty when absent
};

// The value of the last Range header in the header lines that start at `pos`.
std::string range_header(std::string_view head, size_t pos) {
  std::string range;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view header = head.substr(pos, end - pos);
    auto colon = header.find(':');
    if (colon != std::string_view::npos && lower(header.substr(0, colon)) == "range") {
      range = std::string(header.substr(colon + 1));
    }
    pos = end + 2;
  }
  return range;
}

std::optional<Request> parse_request(std::string_view head) {
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (head.empty() || sp2 == std::string_view::npos) return std::nullopt;
  const size_t headers_at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  return Request{request_line.substr(0, sp1), request_line.substr(sp1 + 1, sp2 - sp1 - 1),
                 range_header(head, headers_at)};
}

// The page's CORS preflight for a fetch with a Range header.
void write_preflight(int fd) {
  std::string text = std::string("HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: ") + PAGE_ORIGIN +
                     "\r\nAccess-Control-Allow-Methods: GET, HEAD\r\nAccess-Control-Allow-Headers: Range"
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  send_all(fd, text.data(), text.size());
}

// Status line and headers; false when the peer is gone.
bool write_answer_head(int fd, const AssetAnswer& answer) {
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
  out += "Content-Type: " + answer.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(answer.length) + "\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n\r\n";
  return send_all(fd, out.data(), out.size());
}

// The answer's text, or its byte range of the file in 64 KiB blocks.
void write_answer_body(int fd, const AssetAnswer& answer) {
  if (answer.fd < 0) {
    send_all(fd, answer.text.data(), answer.text.size());
    return;
  }
  std::vector<char> buffer(65536);
  uint64_t offset_bytes = answer.offset;
  uint64_t left_bytes = answer.length;
  while (left_bytes > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left_bytes, buffer.size()));
    const ssize_t n = ::pread(answer.fd, buffer.data(), want, static_cast<off_t>(offset_bytes));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !send_all(fd, buffer.data(), static_cast<size_t>(n))) break;  // shrunk file, or gone peer
    offset_bytes += static_cast<uint64_t>(n);
    left_bytes -= static_cast<uint64_t>(n);
  }
}

}  // namespace

// The threads use the server: it ends its connections and waits for them and the accepting thread.
MediaServer::~MediaServer() {
  if (listen_fd_ < 0) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  {
    std::unique_lock lock(slots_mutex_);
    stopping_ = true;
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    slot_freed_.notify_all();
    slot_freed_.wait(lock, [this] { return !accepting_ && connections_ == 0; });
  }
  ::close(listen_fd_);
}

std::expected<void, std::string> MediaServer::start() {
  unsigned char random[16];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    return std::unexpected("no random bytes: " + util::os_error_text(errno));
  }
  static const char* HEX = "0123456789abcdef";
  for (unsigned char b : random) {
    secret_ += HEX[b >> 4];
    secret_ += HEX[b & 15];
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return std::unexpected("socket: " + util::os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    return std::unexpected("cannot listen on 127.0.0.1: " + util::os_error_text(err));
  }
  prefix_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/" + secret_ + "/";
  accepting_ = true;
  auto started = util::start_detached("zaltrin-media", [this] { accept_loop(); });
  if (!started) {
    accepting_ = false;
    ::close(listen_fd_);
    listen_fd_ = -1;
    return std::unexpected("cannot start the media server: " + util::os_error_text(started.error()));
  }
  return {};
}

void MediaServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::lock_guard lock(slots_mutex_);  // the socket was shut down
      accepting_ = false;
      slot_freed_.notify_all();
      return;
    }
    timeval timeout{IO_TIMEOUT_MS / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (!take_slot(fd)) {
      write_simple(fd, 503, "Service Unavailable");
      ::close(fd);
      continue;
    }
    auto served = util::start_detached("media-conn", [this, fd] {
      serve_connection(fd);
      release_slot(fd);
    });
    if (!served) {
      write_simple(fd, 503, "Service Unavailable");
      ::close(fd);
      release_slot(fd);
    }
  }
}

// Every connection's head ends within the head deadline, so a slot frees within it; the wait allows
// for a busy machine.
bool MediaServer::take_slot(int fd) {
  std::unique_lock lock(slots_mutex_);
  if (!slot_freed_.wait_for(lock, std::chrono::milliseconds(2 * HEAD_DEADLINE_MS),
                            [this] { return stopping_ || connections_ < MAX_CONNECTIONS; }) ||
      stopping_) {
    return false;
  }
  ++connections_;
  open_fds_.insert(fd);
  return true;
}

// Notifies under the lock: the destructor may end the server as soon as the last slot is free.
void MediaServer::release_slot(int fd) {
  std::lock_guard lock(slots_mutex_);
  --connections_;
  open_fds_.erase(fd);
  slot_freed_.notify_all();
}

void MediaServer::serve_connection(int fd) const {
  const std::string head = read_head(fd, "/" + secret_ + "/");
  const auto request = parse_request(head);
  if (!request) {
    if (!head.empty()) write_simple(fd, 400, "Bad Request");
  } else if (request->method == "OPTIONS") {
    write_preflight(fd);
  } else if (request->method != "GET" && request->method != "HEAD") {
    write_simple(fd, 405, "Method Not Allowed");
  } else {
    const AssetAnswer answer = answer_for(request->target, request->range);
    if (write_answer_head(fd, answer) && request->method == "GET") write_answer_body(fd, answer);
    ::shutdown(fd, SHUT_WR);
  }
  ::close(fd);
}

// "/<secret>/<encoded path>"; anything else is refused like a path outside the scope.
AssetAnswer MediaServer::answer_for(std::string_view target, const std::string& range) const {
  const std::string expected = "/" + secret_ + "/";
  AssetScope nothing;
  const bool ours = target.size() > expected.size() && target.substr(0, expected.size()) == expected;
  std::string_view encoded = ours ? target.substr(expected.size()) : std::string_view();
  if (auto query = encoded.find('?'); query != std::string_view::npos) encoded = encoded.substr(0, query);
  return answer_asset_request(ours ? scope_ : nothing, encoded, range);
}

}  // namespace zaltrin::shell
