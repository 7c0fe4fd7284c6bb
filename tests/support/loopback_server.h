#pragma once
// An HTTP or HTTPS server on 127.0.0.1 for tests of code that downloads (cpp-httplib). Handlers decide
// status, headers and body themselves: the library's own Range handling is switched off, so a test can
// honour a Range header, ignore it, or answer 416. Every request is recorded.
//
// The TLS form serves a certificate made at test start for 127.0.0.1; trust it through
// download::DownloadOptions::test_ca_file = server.ca_file().
#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zaltrin::test {

// A self-signed certificate for 127.0.0.1 and its key, made once per test process.
struct TestCertificate {
  std::filesystem::path cert_file;  // PEM; also the CA file that trusts it
  std::filesystem::path key_file;   // PEM
};
const TestCertificate& test_certificate();

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // as received; names compared case-insensitively below

  // The header's value, or none.
  std::optional<std::string> header(std::string_view name) const;
};

enum class Scheme { Http, Https };
enum class RangeMode { Honour, Ignore };

class LoopbackServer {
 public:
  explicit LoopbackServer(Scheme scheme = Scheme::Http);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https for the TLS form).
  std::string url(std::string_view path) const;
  // The file to trust for the TLS form.
  const std::filesystem::path& ca_file() const { return test_certificate().cert_file; }

  // Any handler; add routes before the first request.
  void get(const std::string& path, httplib::Server::Handler handler);

  // body at path with Content-Length. Honour: a "Range: bytes=N-" gets 206 with the rest (416 when N
  // is at or past the end); Ignore: always 200 with everything.
  void serve(const std::string& path, std::string body, RangeMode mode = RangeMode::Honour);
  // body at path in chunks, with no declared length (a Range header is ignored).
  void serve_chunked(const std::string& path, std::string body);
  // A status with an empty body (404, or a 302 that names no target).
  void serve_status(const std::string& path, int status);
  // "<prefix>/<n>" answers 302 to "<prefix>/<n-1>" down to "<prefix>/0", which answers 302 to target.
  void serve_redirects(const std::string& prefix, int count, const std::string& target);
  // Declares body's length, sends its first `sent` bytes, then nothing more until release_stalls()
  // (or the server's end), when the connection is dropped.
  void serve_stall(const std::string& path, std::string body, uint64_t sent);
  void release_stalls();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  Scheme scheme_;
  mutable std::mutex mutex_;
  std::condition_variable stall_released_;
  bool stalls_released_ = false;
  std::vector<RecordedRequest> requests_;
};

// A TCP listener on 127.0.0.1 that accepts every connection and never answers: a server (or an
// https_proxy) that has gone silent. Connections stay open until the object ends.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Connections accepted so far.
  int accepted() const;

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<int> connections_;
};

// The SHA-256 of text as 64 lowercase hexadecimal digits (the digest a download is checked against).
std::string sha256_hex(std::string_view text);

// The offset of a "bytes=N-" Range header value; none for anything else.
std::optional<uint64_t> range_start(std::string_view value);

}  // namespace zaltrin::test
