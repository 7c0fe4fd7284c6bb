#include "shell/media_server.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zaltrin::shell {
namespace {

int connect_to(const std::string& prefix) {
  auto port = std::stoi(prefix.substr(std::string("http://127.0.0.1:").size()));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Sends one raw request to the server and returns everything it answers.
std::string round_trip(const std::string& prefix, const std::string& request) {
  int fd = connect_to(prefix);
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

  // The secret is part of every path: a request line without it gets no answer at all.
  EXPECT_EQ(get("/" + encode(file)), "");
  EXPECT_EQ(get("/00000000000000000000000000000000/" + encode(file)), "");
  EXPECT_TRUE(get(base).starts_with("HTTP/1.1 403 "));
  // Only reading.
  EXPECT_TRUE(
      round_trip(prefix, "POST " + base + encode(file) + " HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 405 "));
  EXPECT_EQ(round_trip(prefix, "garbage\r\n\r\n"), "");
  EXPECT_TRUE(round_trip(prefix, "GET " + base + "x\r\n\r\n").starts_with("HTTP/1.1 400 "));
  auto preflight = round_trip(prefix, "OPTIONS " + base + encode(file) + " HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(preflight.starts_with("HTTP/1.1 204 ")) << preflight;
  EXPECT_NE(preflight.find("Access-Control-Allow-Origin: app://localhost\r\n"), std::string::npos);
}

// Whether the server has closed fd (a read gives end of file), waiting at most `wait`.
bool closed_by_server(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char byte;
  const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);  // a reset when a trickled byte was still unread
}

// Slow clients cannot starve the player: a connection without the secret is dropped at its first wrong
// byte, and one that sends its head a byte at a time is dropped at the head deadline (a few seconds),
// so 32 of them hold a real request back no longer than that.
TEST(MediaServer, SlowOrSecretlessConnectionsDoNotHoldTheSlots) {
  using namespace std::chrono;
  constexpr std::string_view CONNECTION_THREAD = "media-conn";
  test::TempDir dir;
  auto file = (dir / "a.wav").string();
  test::write_file(file, "RIFF");
  AssetScope scope;
  scope.allow(file);
  MediaServer server(scope);
  ASSERT_TRUE(server.start());
  const auto& prefix = server.url_prefix();
  const auto base = path_part(prefix);

  int wrong = connect_to(prefix);
  ASSERT_EQ(send(wrong, "GET /x", 6, 0), 6);
  EXPECT_TRUE(closed_by_server(wrong, test::PATIENCE)) << "a request line without the secret was kept open";
  close(wrong);
  ASSERT_TRUE(test::eventually([] { return test::threads_named(CONNECTION_THREAD) == 0; }));

  // 32 connections that trickle the right prefix one byte per 200 ms, each far slower than a head
  // deadline allows (the whole head would take half a minute).
  const std::string slow_head = "GET " + base + encode(file) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> slow(32);
  for (int& fd : slow) fd = connect_to(prefix);
  std::atomic<bool> stop = false;
  std::atomic<size_t> trickled = 0;
  std::thread trickle([&] {
    for (size_t i = 0; i < slow_head.size() && !stop; ++i) {
      for (int fd : slow) send(fd, &slow_head[i], 1, MSG_NOSIGNAL);
      trickled = i + 1;
      std::this_thread::sleep_for(200ms);
    }
  });
  // Every slot is taken: each connection is served on a thread of its own.
  ASSERT_TRUE(test::eventually([&] { return test::threads_named(CONNECTION_THREAD) == slow.size(); }));
  const auto answer = round_trip(prefix, "GET " + base + encode(file) + " HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  // A slot came free by the deadline, not by a slow head arriving whole.
  EXPECT_LT(trickled.load(), slow_head.size());
  for (int fd : slow)
    EXPECT_TRUE(closed_by_server(fd, test::PATIENCE)) << "a slow head outlived its deadline";
  stop = true;
  trickle.join();
  for (int fd : slow) close(fd);
}

}  // namespace
}  // namespace zaltrin::shell
