#include "shell/media_server.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace zaltrin::shell {
namespace {

// Sends one raw request to the server and returns everything it answers.
std::string round_trip(const std::string& prefix, const std::string& request) {
  auto port = std::stoi(prefix.substr(std::string("http://127.0.0.1:").size()));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  return answer;
}

std::string path_part(const std::string& prefix) {
  return prefix.substr(prefix.find('/', std::string("http://").size()));  // "/<secret>/"
}

std::string encode(const std::string& path) {
  gchar* e = g_uri_escape_string(path.c_str(), nullptr, FALSE);
  std::string s(e);
  g_free(e);
  return s;
}

TEST(MediaServer, ServesScopeFilesToRequestsThatCarryTheSecret) {
  test::TempDir dir;
  auto file = (dir / "a b.wav").string();
  test::write_file(file, "RIFF0123456789");
  AssetScope scope;
  MediaServer server(scope);
  ASSERT_TRUE(server.start());
  const auto& prefix = server.url_prefix();
  ASSERT_TRUE(prefix.starts_with("http://127.0.0.1:"));
  auto base = path_part(prefix);
  ASSERT_EQ(base.size(), 34u);  // "/" + 32 hex digits + "/"

  auto get = [&](const std::string& target, const std::string& extra = "") {
    return round_trip(prefix, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
  };
  EXPECT_TRUE(get(base + encode(file)).starts_with("HTTP/1.1 403 "));
  scope.allow(file);

  auto whole = get(base + encode(file));
  EXPECT_TRUE(whole.starts_with("HTTP/1.1 200 OK\r\n")) << whole;
  EXPECT_NE(whole.find("Content-Type: audio/wav\r\n"), std::string::npos);
  EXPECT_NE(whole.find("Content-Length: 14\r\n"), std::string::npos);
  EXPECT_TRUE(whole.ends_with("\r\n\r\nRIFF0123456789"));

  auto part = get(base + encode(file), "range: bytes=4-6\r\n");
  EXPECT_TRUE(part.starts_with("HTTP/1.1 206 Partial Content\r\n")) << part;
  EXPECT_NE(part.find("Content-Range: bytes 4-6/14\r\n"), std::string::npos);
  EXPECT_TRUE(part.ends_with("\r\n\r\n012"));

  auto head = round_trip(prefix, "HEAD " + base + encode(file) + " HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));  // no body

  // The secret is part of every path.
  EXPECT_TRUE(get("/" + encode(file)).starts_with("HTTP/1.1 403 "));
  EXPECT_TRUE(get("/00000000000000000000000000000000/" + encode(file)).starts_with("HTTP/1.1 403 "));
  EXPECT_TRUE(get(base).starts_with("HTTP/1.1 403 "));
  // Only reading.
  EXPECT_TRUE(
      round_trip(prefix, "POST " + base + encode(file) + " HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 405 "));
  EXPECT_TRUE(round_trip(prefix, "garbage\r\n\r\n").starts_with("HTTP/1.1 400 "));
  auto preflight = round_trip(prefix, "OPTIONS " + base + encode(file) + " HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(preflight.starts_with("HTTP/1.1 204 ")) << preflight;
  EXPECT_NE(preflight.find("Access-Control-Allow-Origin: app://localhost\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zaltrin::shell
