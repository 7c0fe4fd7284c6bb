// Bytes read by the retries of a watched recording that the import skips. A watched folder that copies
// into the storage folder receives a recording too long to take (a sparse WAV whose header says it lasts
// far beyond 8 hours). The scan that imports it copies it, reading it once, and skips it; the copy stays
// and the file stays pending, so every later scan tries it again. Each retry meets the copy under the
// recording's name and size, and must know it for the recording's copy without reading either file.
// Target: the ten retries together read at most the recording's size, against the first scan.
//
// The scans run on hand-driven clocks; the program waits a few seconds of real time before the first
// import, as the stability window lets a recording settle before the watcher takes it.
//
//   bench_skipped_retries [megabytes=1024] [retries=10]
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_watch.h"
#include "support/audio_fixtures.h"
#include "support/fake_app.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "worker/import/import.h"

namespace {

using namespace zaltrin;
namespace fs = std::filesystem;

}  // namespace

int main(int argc, char** argv) {
  const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int retries = argc > 2 ? std::atoi(argv[2]) : 10;
  const uint64_t size = megabytes * 1024 * 1024;

  test::TempDir dir;
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  fs::create_directories(in);
  fs::create_directories(store);  // a watched folder's copies wait for a missing one
  test::FakeApp app;
  app.run_setup();
  bench::HandWatch hand(app);
  auto scan = [&](int64_t after_ms) { hand.tick(after_ms); };
  bench::set_setting(app.state(), "storage_dir", store.string());
  hand.watch(in, true, false);
  scan(5000);  // the empty folder's baseline
  // Each data byte lasts a millisecond: far beyond the 8 hours the import takes.
  if (!test::write_sparse_wav_ms(in / "long.wav", static_cast<uint32_t>(size - 44))) {
    fmt::print("cannot make a file of {} MB\n", megabytes);
    return 1;
  }
  scan(5000);  // seen: pending
  std::this_thread::sleep_for(std::chrono::seconds(6));

  uint64_t before = test::bytes_read_by_process();
  scan(10000);  // copied and skipped
  const uint64_t first = test::bytes_read_by_process() - before;
  if (!fs::exists(store / "long.wav")) {
    fmt::print("the recording was not copied\n");
    return 1;
  }
  before = test::bytes_read_by_process();
  for (int retry = 0; retry < retries; ++retry) scan(10000);
  const uint64_t retried = test::bytes_read_by_process() - before;
  worker::wait_for_waveform_threads();

  const auto mb = [](uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
  fmt::print("recording            {:10.1f} MB\n", mb(size));
  fmt::print("first scan read      {:10.1f} MB (the copy)\n", mb(first));
  fmt::print("{:2} retries read      {:10.1f} MB ({:.3f} x the recording; target at most 1)\n", retries,
             mb(retried), static_cast<double>(retried) / static_cast<double>(size));
  return retried <= size ? 0 : 2;
}
