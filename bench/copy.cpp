// Copy into the storage folder, two figures against their baselines of the same run:
//
// - A large recording copied into the storage folder, on the disk when the copy answers (its bytes and its
//   name flushed), against `cp` of the same file followed by `sync`. The source is read once first, so
//   both sides read it from memory. Target: at most 1.2 x cp + sync.
// - k recordings all named REC001.wav, of one size and each with bytes of its own (a recorder that counts
//   from REC001 again on every card), copied one after another into one storage folder, at k and at 2k:
//   each copy meets every namesake copied before it. Against the same with distinct names. Target: the
//   namesakes grow with k as the distinct names do (about 2 x for 2k).
//
// The folders are made under the system's temporary folder, which should lie on a real disk.
//
//   bench_copy [megabytes=256] [runs=3] [namesakes=200] [kilobytes per namesake=256]
//
// Each figure is the median of `runs` rounds.
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "storage/copies/copy_to_storage.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using namespace zaltrin;
namespace fs = std::filesystem;

const std::atomic<bool> never_canceled{false};
const storage::EmitEvent no_events = [](std::string_view, const util::Json&) {};

// Pattern bytes with the file's number in its first bytes, so that no two files share their start.
void write_numbered(const fs::path& path, size_t size, int number) {
  std::string bytes = test::pattern_bytes(size);
  const std::string head = fmt::format("{:08}", number);
  bytes.replace(0, head.size(), head);
  test::write_file(path, bytes);
}

double copy_ms(const fs::path& source, const fs::path& store, int runs) {
  return bench::median_ms(
      [&] {
        fs::remove_all(store);
        if (!storage::copy_into_storage(source.string(), store.string(), no_events, never_canceled))
          fmt::print("the copy failed\n");
      },
      runs);
}

double cp_and_sync_ms(const fs::path& source, const fs::path& store, int runs) {
  return bench::median_ms(
      [&] {
        fs::remove_all(store);
        fs::create_directories(store);
        const auto run =
            test::run_program("/bin/cp", {source.string(), (store / source.filename()).string()});
        if (run.exit_code != 0) fmt::print("cp failed: {}\n", run.err);
        ::sync();
      },
      runs);
}

// Copies k files, made in folders of their own, into one storage folder; the time of the copies alone.
double copies_ms(const fs::path& root, int k, size_t size, bool same_name) {
  fs::remove_all(root);
  std::vector<fs::path> sources;
  for (int n = 0; n < k; ++n) {
    const fs::path source = root / "cards" / fmt::format("{:05}", n) /
                            (same_name ? "REC001.wav" : fmt::format("REC{:05}.wav", n));
    write_numbered(source, size, n);
    sources.push_back(source);
  }
  const auto start = bench::Clock::now();
  for (const auto& source : sources) {
    if (!storage::copy_into_storage(source.string(), (root / "store").string(), no_events, never_canceled))
      fmt::print("a copy failed\n");
  }
  return bench::seconds_since(start) * 1000.0;
}

// The median of `runs` rounds of copies_ms: each copy's flush makes one round's time vary.
double median_copies_ms(const fs::path& root, int k, size_t size, bool same_name, int runs) {
  std::vector<double> times;
  for (int round = 0; round < runs; ++round) times.push_back(copies_ms(root, k, size, same_name));
  std::ranges::sort(times);
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const int k = argc > 3 ? std::atoi(argv[3]) : 200;
  const size_t namesake_bytes = (argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 256) * 1024;

  test::TempDir dir;
  const fs::path source = dir / "card" / "long.wav";
  test::write_file(source, test::pattern_bytes(megabytes << 20));
  (void)test::read_file(source);  // in memory for both sides
  const double ours = copy_ms(source, dir / "store", runs);
  const double theirs = cp_and_sync_ms(source, dir / "store-cp", runs);
  fmt::print("copy of {} MiB, flushed: {:.0f} ms; cp + sync: {:.0f} ms; ratio {:.2f} (target <= 1.2)\n",
             megabytes, ours, theirs, ours / theirs);

  const double same_k = median_copies_ms(dir / "same", k, namesake_bytes, true, runs);
  const double same_2k = median_copies_ms(dir / "same", 2 * k, namesake_bytes, true, runs);
  const double distinct_k = median_copies_ms(dir / "distinct", k, namesake_bytes, false, runs);
  const double distinct_2k = median_copies_ms(dir / "distinct", 2 * k, namesake_bytes, false, runs);
  fmt::print(
      "{} namesakes: {:.0f} ms, {}: {:.0f} ms, growth {:.2f}; distinct names: {:.0f} ms, {:.0f} ms, growth "
      "{:.2f} (medians of {} rounds; target: the namesakes' growth near the distinct names')\n",
      k, same_k, 2 * k, same_2k, same_2k / same_k, distinct_k, distinct_2k, distinct_2k / distinct_k, runs);
  return 0;
}
