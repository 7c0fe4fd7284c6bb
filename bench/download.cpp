// Download benchmark: one file from a loopback HTTP server through download_file (transfer, then the
// SHA-256 pass, then the rename) against `curl -s -o` followed by `sha256sum` of the same file from the
// same server, in the same run. Prints both times and their ratio (download_file / curl; aim <= 1.0).
//
//   bench_download [mebibytes=1024] [rounds=2]
#include <fmt/format.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "download/download_file.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace {

using namespace zaltrin;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The unit shared by the digest and the server; as a multiple of 8, it lets random_block fill the
// block in whole 8-byte steps.
constexpr size_t BLOCK_BYTES = 1 << 20;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The served file: one random mebibyte repeated.
std::string random_block() {
  std::string block(BLOCK_BYTES, '\0');
  // The fixed seed gives the same bytes on every run, so runs are timed on equal content.
  std::mt19937_64 random(42);
  for (size_t i = 0; i < block.size(); i += 8) {
    const uint64_t value = random();
    std::memcpy(block.data() + i, &value, 8);
  }
  return block;
}

// SHA-256 of the block repeated `blocks` times, fed piece by piece to one context: the result
// equals a single pass over the whole file, which is never held in memory. `blocks` must match the
// length the server announces, or download_file is given the digest of another file.
std::string digest_of(const std::string& block, size_t blocks) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  for (size_t i = 0; i < blocks; ++i) EVP_DigestUpdate(context, block.data(), block.size());
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, value, &length);
  EVP_MD_CTX_free(context);
  std::string hex;
  // Two digits a byte, zero-padded: the 32 bytes of SHA-256 become 64 lowercase characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", value[i]);
  return hex;
}

double time_download_file(const std::string& url, const std::string& digest, const fs::path& dir) {
  const fs::path destination = dir / "file.bin";
  fs::remove(destination);
  std::atomic<bool> cancel{false};
  const auto start = Clock::now();
  auto result =
      download::download_file(url, digest, destination, cancel, [](const download::DownloadReport&) {});
  // Taken before the message and the removal, so neither counts in the time.
  const double seconds = seconds_since(start);
  if (!result) fmt::print("download_file failed: {}\n", result.error().text);
  fs::remove(destination);
  return seconds;
}

double time_curl(const std::string& url, const fs::path& dir) {
  const fs::path out = dir / "curl.bin";
  // `&&` starts sha256sum only after curl succeeds, and the exit status then covers both. The time
  // includes starting the shell and the two programs.
  const std::string command =
      fmt::format("curl -s -o '{}' '{}' && sha256sum '{}' >/dev/null", out.string(), url, out.string());
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) fmt::print("curl or sha256sum failed\n");
  const double seconds = seconds_since(start);
  fs::remove(out);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const std::string block = random_block();
  // Computed ahead of the rounds, so this hashing falls in neither side's time.
  const std::string digest = digest_of(block, mebibytes);

  test::LoopbackServer server;
  // The handlers hold `block` and `mebibytes` by reference, so both are declared before the server
  // and outlive it.
  server.get("/file", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(mebibytes * BLOCK_BYTES, "application/octet-stream",
                                  [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                    // Maps a file offset into the repeated block and stops at the
                                    // block's end: offset 1,572,864 gives `at` 524,288 and at most
                                    // 524,288 bytes, and the next call continues from there.
                                    const size_t at = offset % BLOCK_BYTES;
                                    return sink.write(block.data() + at, std::min(length, BLOCK_BYTES - at));
                                  });
  });
  test::TempDir dir;
  const std::string url = server.url("/file");

  // Start values above any real time, so the first round replaces them.
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < rounds; ++round) {  // alternate, keep the best of each
    ours = std::min(ours, time_download_file(url, digest, dir.path()));
    theirs = std::min(theirs, time_curl(url, dir.path()));
  }
  fmt::print(
      "download of {} MiB over loopback: download_file {:.2f} s, curl + sha256sum {:.2f} s, ratio {:.2f}\n",
      mebibytes, ours, theirs, ours / theirs);
  return 0;
}
