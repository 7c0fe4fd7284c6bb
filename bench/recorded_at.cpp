// The window's first list of the queue while the start-up back-fill of recording times runs. An archive
// of jobs without a time (jobs made before the column existed) is filled at start; the back-fill must let
// go of the database between its batches, so that list_jobs, which the window asks first, does not wait
// for the whole pass. It prints list_jobs during the pass (the first call and the slowest) against
// list_jobs after it; the goal is at most 2 for both.
//
//   bench_recorded_at [jobs=30000]
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "storage/db/database.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "worker/import/recorded_at.h"
#include "worker/queue/queue_commands.h"

namespace {

using namespace zaltrin;
namespace fs = std::filesystem;

// Jobs without a recording time, each with a small file of its own, inserted in one transaction.
bool make_archive(core::AppState& state, const fs::path& folder, int jobs) {
  fs::create_directories(folder);
  auto db = state.db.lock();
  if (!db || !(*db)->exec("BEGIN")) return false;
  auto insert = (*db)->prepare(
      "INSERT INTO jobs (id, source_path, size_bytes, status, created_at, duration_ms) "
      "VALUES (?1, ?2, 64, 'done', ?3, 60000)");
  if (!insert) return false;
  for (int i = 0; i < jobs; ++i) {
    const fs::path file = folder / fmt::format("{:05}.wav", i);
    test::write_file(file, std::string(64, 'x'));
    insert->reset();
    insert->bind_all(fmt::format("job-{:05}", i), file.string(), static_cast<int64_t>(i));
    if (!insert->step()) return false;
  }
  return (*db)->exec("COMMIT").has_value();
}

double list_jobs_ms(core::AppHandle& app) {
  const auto start = bench::Clock::now();
  const auto listed = worker::list_jobs(app);
  if (!listed) fmt::print("list_jobs failed: {}\n", listed.error());
  return bench::seconds_since(start) * 1000.0;
}

int64_t jobs_without_time(core::AppState& state) {
  auto db = state.db.lock();
  auto count = (*db)->prepare("SELECT COUNT(*) FROM jobs WHERE recorded_at IS NULL");
  if (!count || !count->step().value_or(false)) return -1;
  return count->get_int64(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 30000;
  test::TempDir dir;
  test::FakeApp app;
  app.run_setup();
  if (!make_archive(app.state(), dir / "recordings", jobs)) {
    fmt::print("cannot make the archive\n");
    return 1;
  }

  // The first list_jobs of a fresh archive reads it cold, pass or not: it is made before the pass starts.
  const double cold = list_jobs_ms(app);
  // The pass on its own thread; list_jobs on this one from its first batch until it ends.
  std::atomic<bool> started = false, ended = false;
  const auto pass_start = bench::Clock::now();
  std::thread pass([&] {
    worker::backfill_recorded_at(app, [&] { started = true; });
    ended = true;
  });
  while (!started && !ended) std::this_thread::yield();
  std::vector<double> during;
  while (!ended) during.push_back(list_jobs_ms(app));
  pass.join();
  const double pass_s = bench::seconds_since(pass_start);
  if (jobs_without_time(app.state()) != 0) {
    fmt::print("the pass left jobs without a time\n");
    return 1;
  }
  const double after = bench::median_ms([&] { list_jobs_ms(app); }, 5);
  if (during.empty()) {
    fmt::print("the pass ended before the first list_jobs\n");
    return 1;
  }
  const double slowest = *std::ranges::max_element(during);
  fmt::print("jobs without a time      {}\n", jobs);
  fmt::print("back-fill pass           {:.2f} s ({} jobs a batch)\n", pass_s, worker::RECORDED_AT_BATCH);
  fmt::print("list_jobs before it      {:.1f} ms (the first, cold)\n", cold);
  fmt::print("list_jobs after the pass {:.1f} ms (median of 5)\n", after);
  fmt::print("list_jobs during it      first {:.1f} ms, slowest {:.1f} ms of {} calls\n", during.front(),
             slowest, during.size());
  fmt::print("ratio during / after     first {:.2f}, slowest {:.2f} (goal at most 2)\n",
             during.front() / after, slowest / after);
  return 0;
}
