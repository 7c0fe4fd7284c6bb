// What a watched folder that copies its recordings into the storage folder and deletes them costs: n small
// recordings (two seconds of 16 kHz WAV each) dropped into such a folder at once, from the first scan that
// sees them until every one is a job whose copy stands in the storage folder and whose source is gone. The
// scans run every 5 s on hand-driven clocks, so the stability window is a wait, not work; the waveforms,
// which the program draws on threads of its own afterwards, are left out. Against two baselines of the
// same run and the same files: `cp` into a folder, an fsync of each copy and `rm` of the sources (as sure
// of each file as the import is), and `cp`, one `sync` and `rm`. Goal: at most 2 x the first.
//
// The folders are made under the system's temporary folder, which should lie on a real disk.
//
//   bench_watched_copies [recordings=1000] [rounds=3]
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_watch.h"
#include "support/fake_app.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "worker/import/import.h"

namespace {

using namespace zaltrin;
namespace fs = std::filesystem;

constexpr uint32_t SAMPLE_RATE = 16000;
constexpr uint32_t RECORDING_SECONDS = 2;

std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// n recordings of their own bytes each, on the disk.
void make_recordings(const fs::path& folder, int count) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const uint32_t data_bytes = SAMPLE_RATE * RECORDING_SECONDS * 2;
  const std::string header = "RIFF" + le(36 + data_bytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                             le(SAMPLE_RATE, 4) + le(SAMPLE_RATE * 2, 4) + le(2, 2) + le(16, 2) + "data" +
                             le(data_bytes, 4);
  bench::Random random(7);
  for (int i = 0; i < count; ++i) {
    std::string samples;  // a tone of its own under a little noise
    samples.reserve(data_bytes);
    const double step = 2 * 3.141592653589793 * (200 + i % 800) / SAMPLE_RATE;
    for (uint32_t n = 0; n < SAMPLE_RATE * RECORDING_SECONDS; ++n) {
      const double noise = static_cast<double>(random.next() % 2001) - 1000;
      samples += le(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(step * n) + noise)), 2);
    }
    test::write_file(folder / fmt::format("call {:05}.wav", i), header + samples);
  }
  ::sync();
}

std::vector<std::string> files_of(const fs::path& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(folder)) paths.push_back(entry.path().string());
  std::ranges::sort(paths);
  return paths;
}

// Seconds from the first scan that sees the dropped recordings until each is a job and its source is gone;
// negative when that does not come.
double watched_seconds(const fs::path& root, int count) {
  test::FakeApp app;
  app.run_setup();
  const fs::path watched = root / "watched";
  const fs::path store = root / "store";
  fs::remove_all(root);
  fs::create_directories(watched);  // empty at its baseline
  fs::create_directories(store);    // a watched folder's copies wait for a missing one
  bench::HandWatch hand(app);
  bench::set_setting(app.state(), "storage_dir", store.string());
  hand.watch(watched, true, true);
  hand.tick();  // the empty folder's baseline
  make_recordings(root / "dropped", count);
  fs::remove(watched);
  fs::rename(root / "dropped", watched);  // all at once, in place of the empty folder

  const auto start = bench::Clock::now();
  for (int scan = 0; scan < 10 && (bench::job_count(app.state()) < count || !fs::is_empty(watched)); ++scan)
    hand.tick();
  const double seconds = bench::seconds_since(start);
  worker::wait_for_waveform_threads();
  const auto left = std::distance(fs::directory_iterator(watched), fs::directory_iterator());
  const auto copies = std::ranges::count_if(
      fs::directory_iterator(store),
      [](const fs::directory_entry& entry) { return entry.path().extension() == ".wav"; });
  if (bench::job_count(app.state()) != count || left != 0 || copies != count) {
    fmt::print("{} jobs, {} copies, {} sources left of {}\n", bench::job_count(app.state()), copies, left,
               count);
    return -1;
  }
  return seconds;
}

// `cp` of the recordings into a folder, then an fsync of each copy (or one `sync`), then `rm`.
enum class Flush { EachFile, OneSync };

double cp_rm_seconds(const fs::path& root, int count, Flush flush) {
  make_recordings(root / "watched", count);
  fs::remove_all(root / "store");
  fs::create_directories(root / "store");
  const std::vector<std::string> sources = files_of(root / "watched");
  std::vector<std::string> cp_args = sources;
  cp_args.push_back((root / "store").string());
  const auto start = bench::Clock::now();
  if (test::run_program("/bin/cp", cp_args).exit_code != 0) return -1;
  if (flush == Flush::EachFile) {
    for (const auto& source : sources) {
      const fs::path copy = root / "store" / fs::path(source).filename();
      const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fsync(fd) != 0) return -1;
      ::close(fd);
    }
  } else {
    ::sync();
  }
  if (test::run_program("/bin/rm", sources).exit_code != 0) return -1;
  return bench::seconds_since(start);
}

double least(const std::vector<double>& times) {
  return *std::ranges::min_element(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int recordings = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  util::init_logging(fs::temp_directory_path() / "zaltrin-bench-watched-copies", false);
  test::TempDir dir;

  std::vector<double> watched, each_file, one_sync;
  for (int round = 0; round < rounds; ++round) {  // alternate and keep the least of each: the disk is shared
    watched.push_back(watched_seconds(dir / "watched", recordings));
    each_file.push_back(cp_rm_seconds(dir / "each", recordings, Flush::EachFile));
    one_sync.push_back(cp_rm_seconds(dir / "sync", recordings, Flush::OneSync));
    if (watched.back() < 0 || each_file.back() < 0 || one_sync.back() < 0) {
      fmt::print("a round failed\n");
      return 1;
    }
  }
  fmt::print(
      "{} recordings through a watched folder that copies and deletes them: {:.2f} s; cp + fsync of each "
      "copy + rm: {:.2f} s, ratio {:.2f} (goal <= 2); cp + one sync + rm: {:.2f} s, ratio {:.2f} (best of "
      "{})\n",
      recordings, least(watched), least(each_file), least(watched) / least(each_file), least(one_sync),
      least(watched) / least(one_sync), rounds);
  util::shutdown_logging();
  return 0;
}
