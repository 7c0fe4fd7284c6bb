// What an import costs as the archive grows. The import asks, twice for every file, whether a job has
// its path already; without an index on the path each question reads every job. 1,000 stand-in
// recordings (files with an audio name that do not decode: each still becomes a job) are imported into
// an empty archive and into one of 10,000 jobs, five times each in turn, every time into a fresh data
// folder; the best times are compared. Goal: the large archive costs at most 1.2 times the empty one. Each
// file's row is committed on its own, so the disk's syncs weigh in both and make the wall time swing on
// a busy machine; the importing thread's processor time is printed beside it, and the time of one
// look-up of a path among the 10,000 jobs.
//
//   bench_import_archive [files=1000] [archive=10000]
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "storage/db/database.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "worker/import/import.h"

namespace {

using namespace zaltrin;
namespace fs = std::filesystem;

constexpr int ROUNDS = 5;

// Jobs of other recordings, inserted in one transaction.
bool fill_archive(core::AppState& state, int jobs) {
  auto db = state.db.lock();
  if (!db || !(*db)->exec("BEGIN")) return false;
  auto insert = (*db)->prepare(
      "INSERT INTO jobs (id, source_path, size_bytes, status, created_at, duration_ms, recorded_at) "
      "VALUES (?1, ?2, 1000000, 'done', ?3, 60000, ?3)");
  if (!insert) return false;
  for (int i = 0; i < jobs; ++i) {
    insert->reset();
    insert->bind_all(fmt::format("archived-{:05}", i),
                     fmt::format("/home/user/Recordings/2024/meeting {:05}.m4a", i), static_cast<int64_t>(i));
    if (!insert->step()) return false;
  }
  // An archive that has been used a while stands in the database file, not in the write-ahead log, and on
  // the disk.
  return (*db)->exec("COMMIT").has_value() && (*db)->exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value();
}

// Waits until what the file system holds of the folder's files is on the disk, so that the writes of a
// freshly made archive do not go on during the import.
bool settle_on_disk(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool settled = ::syncfs(fd) == 0;
  ::close(fd);
  return settled;
}

// Milliseconds of one look-up of a path's jobs in the archive (a path it does not hold), the mean of 1000.
double count_ms(core::AppState& state) {
  auto db = state.db.lock();
  const auto start = bench::Clock::now();
  for (int i = 0; i < 1000; ++i) {
    if (!worker::has_job_with_source(**db, fmt::format("/media/card/{}.wav", i))) return -1;
  }
  return bench::seconds_since(start);  // 1000 look-ups: seconds are milliseconds each
}

// Seconds of processor time this thread has used.
double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Import {
  double seconds = -1;      // wall time
  double cpu_seconds = -1;  // the importing thread's processor time
  double count_ms = -1;
};

// Seconds to import the folder into a fresh data folder that holds `archive` jobs; negative on failure.
Import import_into(const fs::path& folder, int archive, uint64_t expected) {
  test::FakeApp app;
  app.run_setup();
  if (!fill_archive(app.state(), archive) || !settle_on_disk(app.app_data_dir())) return {};
  const auto start = bench::Clock::now();
  const double cpu_start = thread_cpu_seconds();
  const auto imported = worker::import_paths(app, {folder.string()});
  const double cpu_seconds = thread_cpu_seconds() - cpu_start;
  const double seconds = bench::seconds_since(start);
  worker::wait_for_waveform_threads();
  if (!imported || imported->added != expected) {
    fmt::print("the import failed: {}\n",
               imported ? fmt::format("{} added", imported->added) : imported.error());
    return {};
  }
  return {seconds, cpu_seconds, count_ms(app.state())};
}

// The best of the rounds: a busy machine only ever adds to a time.
double best(const std::vector<double>& values) {
  return *std::ranges::min_element(values);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int archive = argc > 2 ? std::atoi(argv[2]) : 10000;
  test::TempDir dir;
  const fs::path folder = dir / "new recordings";
  fs::create_directories(folder);
  for (int i = 0; i < files; ++i)
    test::write_file(folder / fmt::format("call {:04}.wav", i), "a stand-in that does not decode");

  std::vector<double> empty, large, empty_cpu, large_cpu, counts;
  for (int round = 0; round < ROUNDS; ++round) {
    const Import into_empty = import_into(folder, 0, static_cast<uint64_t>(files));
    const Import into_large = import_into(folder, archive, static_cast<uint64_t>(files));
    if (into_empty.seconds < 0 || into_large.seconds < 0) return 1;
    empty.push_back(into_empty.seconds);
    large.push_back(into_large.seconds);
    empty_cpu.push_back(into_empty.cpu_seconds);
    large_cpu.push_back(into_large.cpu_seconds);
    counts.push_back(into_large.count_ms);
  }
  const double into_empty = best(empty), into_large = best(large);
  const double cpu_empty = best(empty_cpu), cpu_large = best(large_cpu);
  fmt::print("best of {} rounds                   wall      processor\n", ROUNDS);
  fmt::print("{} files into an empty archive    {:.3f} s   {:.3f} s\n", files, into_empty, cpu_empty);
  fmt::print("{} files into {} jobs         {:.3f} s   {:.3f} s\n", files, archive, into_large, cpu_large);
  fmt::print("ratio (goal at most 1.2)           {:.2f}      {:.2f}\n", into_large / into_empty,
             cpu_large / cpu_empty);
  fmt::print("one look-up of a path among them   {:.3f} ms\n", best(counts));
  return 0;
}
