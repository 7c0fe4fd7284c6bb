// GigaAM extraction benchmark: a bzip2 tar of the real layout (~200 MB) through extract_gigaam_archive
// against `tar -xjf` of the same file, in the same run. Prints both times and their ratio
// (extract_gigaam_archive / tar; aim <= 1.1). The archive is made once and kept in the temporary folder.
//
//   bench_extract [mebibytes=200] [rounds=2]
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "download/gigaam.h"
#include "support/archives.h"
#include "support/temp_dir.h"

namespace {

using namespace zaltrin;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Model-like bytes: small signed weights, mostly near zero, so bzip2 finds a little to squeeze.
std::string weights(size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0.0f, 24.0f);
  for (auto& byte : bytes)
    byte = static_cast<char>(static_cast<int8_t>(std::clamp(normal(random), -127.0f, 127.0f)));
  return bytes;
}

fs::path bench_archive(size_t mebibytes) {
  const fs::path path = fs::temp_directory_path() / fmt::format("zaltrin-bench-gigaam-{}.tar.bz2", mebibytes);
  if (fs::exists(path)) return path;
  fmt::print("making {} ({} MiB of weights; once)\n", path.string(), mebibytes);
  test::write_tar_bz2(path.string() + ".tmp",
                      test::gigaam_archive_entries(weights(mebibytes << 20), std::string(20000, 't')));
  fs::rename(path.string() + ".tmp", path);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const fs::path archive = bench_archive(mebibytes);
  test::TempDir dir;

  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < rounds; ++round) {  // alternate, keep the best of each
    fs::remove_all(dir / "data");
    auto start = Clock::now();
    auto result = download::extract_gigaam_archive(dir / "data", archive);
    ours = std::min(ours, seconds_since(start));
    if (!result) fmt::print("extract_gigaam_archive failed: {}\n", result.error());

    const fs::path target = dir / "tar";
    fs::remove_all(target);
    fs::create_directories(target);
    start = Clock::now();
    if (std::system(fmt::format("tar -xjf '{}' -C '{}'", archive.string(), target.string()).c_str()) != 0) {
      fmt::print("tar failed\n");
    }
    theirs = std::min(theirs, seconds_since(start));
  }
  fmt::print(
      "extraction of a {:.0f} MB tar.bz2: extract_gigaam_archive {:.2f} s, tar -xjf {:.2f} s, ratio {:.2f}\n",
      static_cast<double>(fs::file_size(archive)) / 1e6, ours, theirs, ours / theirs);
  return 0;
}
