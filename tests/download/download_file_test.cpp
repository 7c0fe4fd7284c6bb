/*
 * Runs download_file against loopback HTTP and HTTPS servers and checks what it returns, reports,
 * logs and leaves on disk. The fixture publishes one 1500-byte body under several routes, and its
 * sink collects the progress reports. A test first prepares the temporary file, the cancel flag or
 * a special route, then calls the download() helper, and reads the collected reports only once
 * that call has returned or its thread has been joined. The tests that loop over cases share one
 * server and one folder, so they reset files and reports before each case. The TLS tests build
 * their own servers and pass certificate options.
 */
#include "download/download_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "download/sha256.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zaltrin::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackServer;
using test::RangeMode;

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

class DownloadFileTest : public ::testing::Test {
 protected:
  // Route /r/N takes N+1 redirects to reach /file: /r/0 takes one, /r/9 takes ten and /r/10 takes
  // eleven, which is one past the limit the tests expect.
  DownloadFileTest() {
    server.serve("/file", body);
    server.serve("/ignore", body, RangeMode::Ignore);
    server.serve_chunked("/chunked", body);
    server.serve_status("/missing", 404);
    server.serve_status("/nowhere", 302);
    server.serve_redirects("/r", 10, "/file");
  }

  // The call gets the fixture's own cancel flag and sink, so a test can run this on another thread
  // and stop it by setting the flag.
  std::expected<void, DownloadError> download(const std::string& url, const std::string& sha256,
                                              const DownloadOptions& options = {}) {
    return download_file(url, sha256, destination, cancel, sink, options);
  }

  // The states in order, a run of "downloading" counted once.
  std::vector<std::string> states() const {
    std::vector<std::string> list;
    for (const auto& report : reports) {
      const std::string state(state_text(report.state));
      // Only a repeated "downloading" is dropped. Reports of downloading, downloading, verifying,
      // done give three entries, while two "error" reports in a row stay two, so a doubled final
      // report still shows up in the comparisons.
      if (list.empty() || list.back() != state || state != "downloading") list.push_back(state);
    }
    return list;
  }

  // Members are initialised in the order they are declared, so body must stand before digest, and
  // dir before the two paths built from it.
  const std::string body = test::pattern_bytes(1500);
  const std::string digest = test::sha256_hex(body);
  LoopbackServer server;
  test::TempDir dir;
  fs::path destination = dir / "model.bin";
  // This has to be the path download_file derives from destination, with the extension replaced
  // and not appended. Otherwise the prepared temporary files would not be found and no resume
  // would take place.
  fs::path part = dir / "model.part";
  std::atomic<bool> cancel{false};
  std::vector<DownloadReport> reports;
  // Filled in step with reports, so equal indexes belong together. A test that clears reports and
  // still needs the times has to clear this as well.
  std::vector<std::chrono::steady_clock::time_point> report_times;
  // Nothing here takes a lock. When a download runs on a second thread, reports may be read only
  // after that thread is joined or its future has been collected.
  ProgressSink sink = [this](const DownloadReport& report) {
    reports.push_back(report);
    report_times.push_back(std::chrono::steady_clock::now());
  };
};

TEST(DownloadPaths, ThePartFileReplacesTheExtension) {
  EXPECT_EQ(part_path_for("/m/ggml-large-v3.bin"), fs::path("/m/ggml-large-v3.part"));
  EXPECT_EQ(part_path_for("/e/model.onnx"), fs::path("/e/model.part"));
  // Without an extension there is nothing to replace, so ".part" is simply added.
  EXPECT_EQ(part_path_for("/e/noext"), fs::path("/e/noext.part"));
  EXPECT_EQ(http_status_text(206), "206 Partial Content");
  EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

// The expected digest is the well-known SHA-256 test value for "abc". Error numbers 2 and 21 are
// ENOENT and EISDIR on Linux, so the two messages are tied to the platform's numbering and
// wording.
TEST(Sha256, DigestOfAFileAndItsErrors) {
  test::TempDir dir;
  test::write_file(dir / "abc", "abc");
  EXPECT_EQ(sha256_file(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_file(dir / "none").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(sha256_file(dir.path()).error(), "Is a directory (os error 21)");
}

// What each answer of the server makes of the temporary file, the request and the reports.
TEST_F(DownloadFileTest, OutcomesByServerAnswerAndTemporaryFile) {
  enum class Digest { Right, Capitalised, Wrong };
  struct Case {
    const char* name;
    const char* path;
    // No value means that no file exists, while an empty string creates a file of zero bytes. The
    // two are separate starting points.
    std::optional<std::string> part_before;  // the temporary file before the call
    Digest digest = Digest::Right;
    bool cancel_first = false;
    // No value means the last request must carry no Range header. Where the download starts over,
    // the last request is the second one, so the Range of the first attempt is not what gets
    // compared.
    std::optional<std::string> range;  // the Range header of the last request
    std::vector<std::string> states;
    // Checked against the first report only; a case without a value skips the check.
    std::optional<std::pair<uint64_t, std::optional<uint64_t>>> first;  // downloaded, total
    // Empty means the call must succeed, which includes a canceled run.
    std::string error;                   // "{url}" and "{digest}" are filled in
    std::optional<uint64_t> part_after;  // none: no temporary file
  };
  const std::vector<std::string> installed{"downloading", "verifying", "done"};
  const std::string head = body.substr(0, 1000);
  // Fields left out at the end of a case keep their defaults. In the 416 cases the temporary file
  // already holds at least 1500 bytes, so the range asked for starts at or past the end of the
  // body. The file is then hashed before anything is transferred, which is why "verifying" comes
  // first. A match installs it at once; a mismatch leads to a second request without Range, hence
  // the later "downloading" and the second "verifying".
  const std::vector<Case> cases{
      {"206 appends to the temporary file", "/file", head, Digest::Right, false, "bytes=1000-", installed,
       std::pair{1000ull, std::optional<uint64_t>(1500)}},
      {"200 to a Range request starts afresh", "/ignore", std::string(1000, 'x'), Digest::Right, false,
       "bytes=1000-", installed, std::pair{0ull, std::optional<uint64_t>(1500)}},
      {"an empty temporary file sends no Range", "/file", "", Digest::Right, false, std::nullopt, installed,
       std::pair{0ull, std::optional<uint64_t>(1500)}},
      // A run that ended while verifying leaves the whole file behind: the server answers 416.
      {"a complete temporary file meets 416 and is installed",
       "/file",
       body,
       Digest::Right,
       false,
       "bytes=1500-",
       {"verifying", "done"}},
      {"a temporary file of the whole size but other bytes starts over",
       "/file",
       std::string(1500, 'x'),
       Digest::Right,
       false,
       std::nullopt,
       {"verifying", "downloading", "verifying", "done"}},
      {"a temporary file longer than the file starts over",
       "/file",
       body + "tail",
       Digest::Right,
       false,
       std::nullopt,
       {"verifying", "downloading", "verifying", "done"}},
      {"a wrong digest deletes the temporary file",
       "/file",
       std::nullopt,
       Digest::Wrong,
       false,
       std::nullopt,
       {"downloading", "verifying", "error"},
       std::nullopt,
       "checksum mismatch from {url}: {digest}"},
      {"a digest in capitals matches", "/file", std::nullopt, Digest::Capitalised, false, std::nullopt,
       installed},
      {"ten redirects are followed", "/r/9", std::nullopt, Digest::Right, false, std::nullopt, installed},
      {"the eleventh redirect fails",
       "/r/10",
       std::nullopt,
       Digest::Right,
       false,
       std::nullopt,
       {"error"},
       std::nullopt,
       "{url}: Maximum (10) redirects followed"},
      {"a redirect without a target fails as its status",
       "/nowhere",
       std::nullopt,
       Digest::Right,
       false,
       std::nullopt,
       {"error"},
       std::nullopt,
       "{url}: HTTP 302 Found"},
      {"a missing file",
       "/missing",
       std::nullopt,
       Digest::Right,
       false,
       std::nullopt,
       {"error"},
       std::nullopt,
       "{url}: HTTP 404 Not Found"},
      {"chunked: no total while downloading", "/chunked", std::nullopt, Digest::Right, false, std::nullopt,
       installed, std::pair{0ull, std::optional<uint64_t>()}},
      {"a cancel before the first block keeps the file",
       "/file",
       std::nullopt,
       Digest::Right,
       true,
       std::nullopt,
       {"downloading", "canceled"},
       std::nullopt,
       "",
       0},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A leftover destination would make the next call succeed without any request or report, so it
    // has to go before each case.
    fs::remove(destination);
    fs::remove(part);
    if (c.part_before) test::write_file(part, *c.part_before);
    server.clear_requests();
    reports.clear();
    // Assigned for each case, not only for the canceling one, so that a flag set earlier cannot
    // leak into the next.
    cancel = c.cancel_first;
    const std::string url = server.url(c.path);
    // The wrong digest still has the 64 characters of a real one, so the case is about the
    // comparison and not about the length.
    const std::string expected_digest = c.digest == Digest::Wrong         ? std::string(64, '0')
                                        : c.digest == Digest::Capitalised ? upper(digest)
                                                                          : digest;

    auto result = download(url, expected_digest);

    // The template is chosen at run time, so fmt cannot check it while compiling and needs
    // fmt::runtime. "{digest}" becomes the digest of the bytes received, not the one asked for,
    // and "{url}" is the address first requested, even after redirects.
    const std::string error =
        fmt::format(fmt::runtime(c.error), fmt::arg("url", url), fmt::arg("digest", digest));
    if (error.empty()) {
      // The streamed text is evaluated only if the check fails, so error() is not touched on a
      // successful result.
      EXPECT_TRUE(result.has_value()) << result.error().text;
    } else {
      // Reading error() from a result that holds a value is undefined, so this check has to end
      // the test instead of carrying on.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text, error);
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back().error, error);
      // An error report carries zero bytes and no total, whatever had arrived before the failure.
      EXPECT_EQ(reports.back().downloaded, 0u);
      EXPECT_EQ(reports.back().total, std::nullopt);
    }
    EXPECT_EQ(states(), c.states);
    if (c.first) {
      ASSERT_FALSE(reports.empty());
      // For the 206 case the first report already counts the resumed part: 1000 bytes on disk, and
      // a total of 1500 made of those and the 500 still to come. When the server ignores the
      // range, the count starts from 0 again.
      EXPECT_EQ(reports.front().downloaded, c.first->first);
      EXPECT_EQ(reports.front().total, c.first->second);
    }
    // A cancel may stop the transfer before its request is sent.
    const auto requests = server.requests();
    if (!c.cancel_first) {
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().header("Range"), c.range);
    }
    const bool done = c.states.back() == "done";
    // Any ending other than "done" must leave no destination, so a file at that path means a
    // completed download.
    EXPECT_EQ(test::size_if_present(destination), done ? std::optional<uint64_t>(1500) : std::nullopt);
    if (done) {
      EXPECT_EQ(test::read_file(destination), body);
    }
    // Only the cancel case expects a temporary file afterwards, and an empty one, since the cancel
    // was set before the first block.
    EXPECT_EQ(test::size_if_present(part), c.part_after);
  }
}

TEST_F(DownloadFileTest, AnExistingDestinationNeedsNoRequestAndNoReport) {
  // These bytes do not match the digest passed below, yet the call succeeds: the existence of the
  // destination alone decides, without hashing it.
  test::write_file(destination, "already here");
  EXPECT_TRUE(download(server.url("/file"), digest).has_value());
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(server.requests().empty());
}

// A chunked answer announces no length, so the total is unknown until the whole body is on disk.
// From then on the size of the file serves as the total.
TEST_F(DownloadFileTest, VerifyingAndDoneCarryTheFileSizeAsTotal) {
  ASSERT_TRUE(download(server.url("/chunked"), digest).has_value());
  for (const auto& report : reports) {
    if (report.state == DownloadState::Downloading) {
      EXPECT_EQ(report.total, std::nullopt);
    }
  }
  // Must hold before the next line, where size() - 2 would wrap round for a shorter list.
  ASSERT_GE(reports.size(), 2u);
  const auto& verifying = reports[reports.size() - 2];
  EXPECT_EQ(verifying.state, DownloadState::Verifying);
  EXPECT_EQ(verifying.downloaded, 1500u);
  EXPECT_EQ(verifying.total, 1500u);
  EXPECT_EQ(reports.back().downloaded, 1500u);
  EXPECT_EQ(reports.back().total, 1500u);
}

TEST_F(DownloadFileTest, AfterAMismatchTheNextAttemptStartsFromZero) {
  // The first attempt resumes after these 700 bytes and completes the body, but the digest asked
  // for cannot match. Keeping the file would make the following attempts resume from content
  // already rejected.
  test::write_file(part, body.substr(0, 700));
  ASSERT_FALSE(download(server.url("/file"), std::string(64, 'a')).has_value());
  EXPECT_FALSE(fs::exists(part));
  server.clear_requests();
  ASSERT_TRUE(download(server.url("/file"), digest).has_value());
  EXPECT_EQ(server.requests().back().header("Range"), std::nullopt);
  EXPECT_EQ(test::read_file(destination), body);
}

TEST_F(DownloadFileTest, LogsTheRequestTheAnswerAndTheFirstRead) {
  test::LogCapture log("download");
  test::write_file(part, body.substr(0, 1000));
  // One redirect away from /file, which shows that the GET line logs the address requested and the
  // response line the address that finally answered.
  const std::string url = server.url("/r/0");
  ASSERT_TRUE(download(url, digest).has_value());
  // Exactly two lines: a resumed transfer logs no "first read", and len counts the 500 bytes still
  // to come, not the full 1500.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                fmt::format("INFO GET {} offset=1000", url),
                fmt::format("INFO response 206 Partial Content len=Some(500) url={}", server.url("/file")),
            }));

  // A fresh transfer logs its first block; failures are warnings with the requested address.
  log.clear();
  // The installed file would otherwise end the next call before any request. The temporary file
  // was used up by the install, so this run gets a 200 with the full length.
  fs::remove(destination);
  ASSERT_TRUE(download(url, digest).has_value());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], fmt::format("INFO response 200 OK len=Some(1500) url={}", server.url("/file")));
  EXPECT_TRUE(lines[2].starts_with("INFO first read ")) << lines[2];

  log.clear();
  fs::remove(destination);
  ASSERT_FALSE(download(url, std::string(64, 'b')).has_value());
  // The log puts the address in front, while the error returned to the caller reads "checksum
  // mismatch from" followed by the address. The two wordings are separate and both are pinned by
  // tests.
  EXPECT_EQ(log.lines().back(), fmt::format("WARN {}: checksum mismatch: {}", url, digest));
  const std::string missing = server.url("/missing");
  ASSERT_FALSE(download(missing, digest).has_value());
  EXPECT_EQ(log.lines().back(), fmt::format("WARN {}: HTTP 404 Not Found", missing));

  // The client: our user agent, HTTP/1.1, no compression asked for.
  const auto request = server.requests().back();
  EXPECT_EQ(request.header("User-Agent"), "Zaltrin");
  EXPECT_EQ(request.header("Accept-Encoding"), std::nullopt);
}

TEST_F(DownloadFileTest, ReportsWhileDataFlowsAreAQuarterSecondApart) {
  // 60 KiB sent in blocks of 2048 bytes makes 30 blocks, and at 40 ms each about 1.2 s. The size
  // must stay a multiple of 2048, because each write sends a full block from the current offset.
  const std::string slow = test::pattern_bytes(60 * 1024);
  server.get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [&](size_t offset, httplib::DataSink& out) {
                                            // The offset is the number of bytes already sent;
                                            // reaching the end closes the chunked body.
                                            if (offset >= slow.size()) {
                                              out.done();
                                              return true;
                                            }
                                            std::this_thread::sleep_for(40ms);
                                            return out.write(slow.data() + offset, 2048);
                                          });
  });
  ASSERT_TRUE(download(server.url("/slow"), test::sha256_hex(slow)).has_value());
  // Holds the indexes of the "downloading" reports only. The verifying and done reports may follow
  // at once and are not bound to the interval.
  std::vector<size_t> flowing;
  for (size_t i = 0; i < reports.size(); ++i) {
    if (reports[i].state == DownloadState::Downloading) flowing.push_back(i);
  }
  ASSERT_GE(flowing.size(), 2u);  // about 1.2 s of data: more than the first report
  for (size_t k = 1; k < flowing.size(); ++k) {
    EXPECT_GE(report_times[flowing[k]] - report_times[flowing[k - 1]], 250ms);
    EXPECT_GT(reports[flowing[k]].downloaded, reports[flowing[k - 1]].downloaded);
  }
}

TEST_F(DownloadFileTest, ACancelEndsATransferTheServerNoLongerFeeds) {
  const std::string big = test::pattern_bytes(1 << 20);
  server.serve_stall("/stall", big, 100000);
  std::expected<void, DownloadError> result;
  std::thread downloading([&] { result = download(server.url("/stall"), test::sha256_hex(big)); });
  // Waiting until the whole share of the stalled server is on disk makes the number of kept bytes
  // exact, and puts the cancel in the silent phase instead of between blocks.
  test::eventually([&] { return test::size_if_present(part).value_or(0) >= 100000; });
  ASSERT_EQ(test::size_if_present(part), 100000u);
  cancel = true;
  downloading.join();  // returns although the server never sends again
  // A cancel is not a failure: the call returns success, and only the "canceled" report and the
  // absent destination tell it from a finished download.
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(states(), (std::vector<std::string>{"downloading", "canceled"}));
  EXPECT_EQ(test::size_if_present(part), 100000u);
  EXPECT_FALSE(fs::exists(destination));
}

// A server that goes silent mid-body, or never answers at all: once nothing has arrived for the stall
// limit (here 1 s) the download fails with one "error" that says so, and what arrived stays for the next
// attempt.
TEST_F(DownloadFileTest, AStalledTransferFailsOnceAndKeepsWhatArrived) {
  const std::string big = test::pattern_bytes(1 << 20);
  server.serve_stall("/stall", big, 100000);
  test::SilentListener silent;
  struct Case {
    const char* name;
    std::string url;
    uint64_t kept;
  };
  // The second server sends nothing at all, so the limit must also cover the wait for the
  // response. Here a missing temporary file and an empty one both count as 0 bytes.
  const std::vector<Case> cases{{"silent mid-body", server.url("/stall"), 100000},
                                {"never answers", silent.url() + "/model.bin", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    fs::remove(part);
    DownloadOptions options;
    options.stall_limit = 1s;
    auto running =
        std::async(std::launch::async, [&] { return download(c.url, test::sha256_hex(big), options); });
    // Bounded, so that a download that waits for ever fails here instead of hanging the suite.
    if (running.wait_for(test::PATIENCE) != std::future_status::ready) cancel = true;
    const auto result = running.get();
    // Cleared only after get() has returned, since the running download may still have to see the
    // flag; left set, it would cancel the next case.
    cancel = false;
    const std::string stalled = c.url + ": the transfer stalled: nothing arrived for 1 s";
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, DownloadFailure::Transfer);
    EXPECT_EQ(result.error().text, stalled);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().state, DownloadState::Error);
    EXPECT_EQ(reports.back().error, stalled);
    // Since states() keeps repeated errors, a second error report would raise this count to 2.
    EXPECT_EQ(std::ranges::count(states(), "error"), 1);
    EXPECT_EQ(test::size_if_present(part).value_or(0), c.kept);
    EXPECT_FALSE(fs::exists(destination));
  }
}

TEST(DownloadTls, ACertificateTrustedByTheTestOptionsIsAcceptedAndOthersAreNot) {
  LoopbackServer server(test::Scheme::Https);
  const std::string body = test::pattern_bytes(5000);
  server.serve("/secure", body);
  test::TempDir dir;
  std::atomic<bool> cancel{false};
  std::vector<DownloadReport> reports;
  ProgressSink sink = [&](const DownloadReport& report) { reports.push_back(report); };

  // No options are passed, so the test server's certificate has no known issuer and the handshake
  // must fail.
  auto refused = download_file(server.url("/secure"), test::sha256_hex(body), dir / "a.bin", cancel, sink);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text.starts_with(server.url("/secure") + ": SSL certificate problem"))
      << refused.error().text;

  // The CA file is the first member of the options; the others keep their defaults.
  DownloadOptions trusted{server.ca_file()};
  auto fetched =
      download_file(server.url("/secure"), test::sha256_hex(body), dir / "a.bin", cancel, sink, trusted);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_EQ(test::read_file(dir / "a.bin"), body);
}

// A model fetched over https never continues over plain http, whatever a redirect says; from http up to
// https is followed.
TEST(DownloadTls, ARedirectNeverLeadsFromHttpsDownToHttp) {
  LoopbackServer plain;
  LoopbackServer secure(test::Scheme::Https);
  const std::string body = test::pattern_bytes(5000);
  plain.serve("/file", body);
  secure.serve("/file", body);
  secure.get("/down", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", plain.url("/file"));
  });
  plain.get("/up", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", secure.url("/file"));
  });
  test::TempDir dir;
  std::atomic<bool> cancel{false};
  const ProgressSink sink = [](const DownloadReport&) {};
  // Both calls trust the secure server's CA, so the refusal below comes from the scheme of the
  // redirect and not from the certificate.
  const DownloadOptions trusted{secure.ca_file()};

  auto refused =
      download_file(secure.url("/down"), test::sha256_hex(body), dir / "a.bin", cancel, sink, trusted);
  ASSERT_FALSE(refused.has_value());
  // libcurl names the refused scheme in quotes.
  EXPECT_NE(refused.error().text.find("\"http\""), std::string::npos) << refused.error().text;
  // Shows that the redirect was not followed at all. The check has to stand before the upgrade
  // call, which sends its first request to the plain server.
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_FALSE(fs::exists(dir / "a.bin"));

  auto upgraded =
      download_file(plain.url("/up"), test::sha256_hex(body), dir / "b.bin", cancel, sink, trusted);
  ASSERT_TRUE(upgraded.has_value()) << upgraded.error().text;
  EXPECT_EQ(test::read_file(dir / "b.bin"), body);
}

}  // namespace
}  // namespace zaltrin::download
