#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension made here must still be freed.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// The callback follows OpenSSL's PEM writers, which return 1 on success.
void write_pem(const fs::path& path, auto write) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr || write(file) != 1) throw std::runtime_error("cannot write " + path.string());
  std::fclose(file);
}

TestCertificate make_certificate(const fs::path& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Validity begins an hour in the past, so a slightly different clock does not find the
  // certificate not yet valid, and ends a week after it is made.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  // Issuer equals subject and the key signs its own certificate, so a client can be given cert.pem
  // as its only authority; CA:TRUE below allows that role.
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  // Clients match an address in a URL against the IP entries, not the DNS ones, and url() uses
  // 127.0.0.1.
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // The signature covers the fields and extensions set above, so signing has to come last.
  X509_sign(cert, key, EVP_sha256());

  TestCertificate made{dir / "cert.pem", dir / "key.pem"};
  write_pem(made.cert_file, [&](FILE* file) { return PEM_write_X509(file, cert); });
  write_pem(made.key_file, [&](FILE* file) {
    return PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  X509_free(cert);
  EVP_PKEY_free(key);
  return made;
}

// HTTP header names ignore case. The lengths are compared first because a string_view need not end
// in a null byte.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

const TestCertificate& test_certificate() {
  // The folder is declared before the certificate so that it exists when the files are written;
  // both are made once, at the first call, and last until the process exits.
  static TempDir dir;
  static const TestCertificate certificate = make_certificate(dir.path());
  return certificate;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

SilentListener::SilentListener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, which lets the kernel choose a free one; getsockname
  // then reads it back into the same struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("silent listener");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;  // shut down
      std::lock_guard lock(mutex_);
      // The descriptor is kept open and never read or written, so the client stays connected and
      // waits.
      connections_.push_back(fd);
    }
  });
}

SilentListener::~SilentListener() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The shutdown above makes the blocked accept4 fail, which ends the thread. Only after the join
  // can the connections be closed without the lock, as nobody adds to the list any more.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  for (int fd : connections_) ::close(fd);
}

std::string SilentListener::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

int SilentListener::accepted() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(connections_.size());
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: for the byte 0x3a, 0x3a >> 4 is 3 and 0x3a & 0x0f is 10, which gives "3a".
    hex += HEX[digest[i] >> 4];
    hex += HEX[digest[i] & 0x0f];
  }
  return hex;
}

// Understands only the open form. "bytes=100-" has 10 characters, so 10 - 6 - 1 = 3 digits are
// left and the result is 100. "bytes=0-99", "bytes=-5" and "bytes=-" give none, and serve() then
// sends the whole body.
std::optional<uint64_t> range_start(std::string_view value) {
  constexpr std::string_view PREFIX = "bytes=";
  if (!value.starts_with(PREFIX) || !value.ends_with("-")) return std::nullopt;
  const std::string_view digits = value.substr(PREFIX.size(), value.size() - PREFIX.size() - 1);
  uint64_t start = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return start;
}

LoopbackServer::LoopbackServer(Scheme scheme) : scheme_(scheme) {
  if (scheme == Scheme::Https) {
    const auto& certificate = test_certificate();
    server_ =
        std::make_unique<httplib::SSLServer>(certificate.cert_file.c_str(), certificate.key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // This runs before a route is looked up, so requests for paths nobody registered are recorded
  // too; Unhandled lets the normal routing go on.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    {
      std::lock_guard lock(mutex_);
      RecordedRequest recorded{request.method, request.path, {}};
      for (const auto& [key, value] : request.headers) recorded.headers.emplace(key, value);
      requests_.push_back(std::move(recorded));
    }
    // The handlers answer ranges themselves.
    const_cast<httplib::Request&>(request).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Binding happens before the thread starts, so the port is known and url() is valid when the
  // constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that already runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  release_stalls();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(std::string_view path) const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

// The server already runs at this point, so register a path before the client asks for it. httplib
// reads the path as a pattern, in which a dot matches any character.
void LoopbackServer::get(const std::string& path, httplib::Server::Handler handler) {
  server_->Get(path, std::move(handler));
}

void LoopbackServer::serve(const std::string& path, std::string body, RangeMode mode) {
  get(path, [body = std::move(body), mode](const httplib::Request& request, httplib::Response& response) {
    const auto start = mode == RangeMode::Honour && request.has_header("Range")
                           ? range_start(request.get_header_value("Range"))
                           : std::nullopt;
    if (!start) {
      response.status = 200;
      response.set_content(body, "application/octet-stream");
      return;
    }
    if (*start >= body.size()) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
      return;
    }
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                             std::to_string(body.size() - 1) + "/" +
                                             std::to_string(body.size()));
    response.set_content(body.substr(*start), "application/octet-stream");
  });
}

void LoopbackServer::serve_chunked(const std::string& path, std::string body) {
  get(path, [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    // A chunked answer carries no Content-Length, so the client cannot know the size beforehand.
    // httplib calls the provider with a growing offset: 10000 bytes go out as 4096, 4096 and 1808,
    // and the call at offset 10000 ends the answer.
    response.set_chunked_content_provider(
        "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
          if (offset < body.size()) {
            const size_t size = std::min<size_t>(4096, body.size() - offset);
            return sink.write(body.data() + offset, size);
          }
          sink.done();
          return true;
        });
  });
}

void LoopbackServer::serve_status(const std::string& path, int status) {
  get(path, [status](const httplib::Request&, httplib::Response& response) { response.status = status; });
}

void LoopbackServer::serve_redirects(const std::string& prefix, int count, const std::string& target) {
  // The loop includes 0, so the longest chain has count + 1 redirects: with prefix "/r" and count
  // 2, /r/2 leads to /r/1, then /r/0, then the target.
  for (int n = 0; n <= count; ++n) {
    const std::string next = n == 0 ? target : prefix + "/" + std::to_string(n - 1);
    get(prefix + "/" + std::to_string(n),
        [next](const httplib::Request&, httplib::Response& response) { response.set_redirect(next, 302); });
  }
}

void LoopbackServer::serve_stall(const std::string& path, std::string body, uint64_t sent) {
  get(path, [this, body = std::move(body), sent](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    // The full size is announced but only the first `sent` bytes follow: with a 100-byte body and
    // 40, the call at offset 0 writes 40 bytes and the one at offset 40 waits. `sent` must be
    // smaller than the body; at equal size the answer would be complete and nothing would stall.
    response.set_content_provider(body.size(), "application/octet-stream",
                                  [this, body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset < sent) return sink.write(body.data() + offset, sent - offset);
                                    std::unique_lock lock(mutex_);
                                    // Waiting gives up the mutex, so other requests can still be
                                    // recorded. Returning false afterwards breaks off the answer,
                                    // and the client sees a body shorter than announced.
                                    stall_released_.wait(lock, [&] { return stalls_released_; });
                                    return false;
                                  });
  });
}

void LoopbackServer::release_stalls() {
  std::lock_guard lock(mutex_);
  // The flag is never reset, so a stall reached later breaks off at once instead of waiting.
  stalls_released_ = true;
  stall_released_.notify_all();
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LoopbackServer::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> found;
  // requests() returns a copy, so moving entries out of it leaves the record itself intact.
  for (auto& request : requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

void LoopbackServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace zaltrin::test
