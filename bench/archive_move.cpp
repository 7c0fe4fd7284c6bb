// The archive found again at a new path: the storage folder's mount point renamed with 10,000 jobs in it,
// the folder chosen, every job pointed at its new path once its recording is proved by its sampled bytes.
// It prints the database read, the look for the recordings (its sample reads included), the reads of the
// samples alone, and the transaction; the goal is at most 2 s for all of it beyond the sample reads.
//
//   bench_archive_move [jobs=10000]
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "storage/db/database.h"
#include "storage/mark/archive_move.h"
#include "storage/mark/copy_digest.h"
#include "storage/mark/storage_mark.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

using namespace zaltrin;
namespace fs = std::filesystem;

constexpr const char* MARK = "bench archive";

// Jobs with their recordings' digests, each a small file of its own bytes, in one transaction.
bool make_archive(core::AppState& state, const fs::path& folder, int jobs) {
  fs::create_directories(folder);
  auto db = state.db.lock();
  if (!db || !storage::remember_storage_mark(**db, folder.string(), MARK) || !(*db)->exec("BEGIN"))
    return false;
  auto insert = (*db)->prepare(
      "INSERT INTO jobs (id, source_path, size_bytes, status, created_at, duration_ms, sample_digest) "
      "VALUES (?1, ?2, ?3, 'completed', ?4, 60000, ?5)");
  if (!insert) return false;
  for (int i = 0; i < jobs; ++i) {
    const fs::path file = folder / fmt::format("rec {:05}.wav", i);
    const std::string bytes = fmt::format("{:08}", i) + std::string(4096, static_cast<char>('a' + i % 26));
    test::write_file(file, bytes);
    insert->reset();
    insert->bind_all(fmt::format("job-{:05}", i), file.string(), static_cast<int64_t>(bytes.size()),
                     static_cast<int64_t>(i), storage::sampled_digest_of(file.string()));
    if (!insert->step()) return false;
  }
  return (*db)->exec("COMMIT").has_value();
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 10000;
  test::TempDir dir;
  test::FakeApp app;
  app.run_setup();
  const fs::path card = dir / "media" / "CARD";
  const fs::path card1 = dir / "media" / "CARD1";
  if (!make_archive(app.state(), card, jobs)) {
    fmt::print("cannot make the archive\n");
    return 1;
  }
  fs::rename(card, card1);

  auto start = bench::Clock::now();
  std::vector<storage::EarlierFolder> earlier;
  {
    auto db = app.state().db.lock();
    auto read = storage::earlier_folders(**db, MARK, card1.string());
    if (!read) return 1;
    earlier = std::move(*read);
  }
  const double read_ms = bench::seconds_since(start) * 1000.0;

  start = bench::Clock::now();
  const storage::FoundRecordings looked = storage::find_moved_recordings(earlier, card1.string());
  const double look_ms = bench::seconds_since(start) * 1000.0;

  // The sample reads alone, as the look made them (the page cache as warm as it left it).
  start = bench::Clock::now();
  for (const auto& job : looked.found) (void)storage::sampled_digest_of(job.new_path);
  const double samples_ms = bench::seconds_since(start) * 1000.0;

  start = bench::Clock::now();
  size_t changed = 0;
  {
    auto db = app.state().db.lock();
    auto written = storage::repoint_jobs(**db, looked.found);
    if (!written) return 1;
    changed = *written;
  }
  const double write_ms = bench::seconds_since(start) * 1000.0;

  // The look's own work beside its sample reads, never below nothing (a warm cache may read faster again).
  const double beyond_ms = read_ms + std::max(0.0, look_ms - samples_ms) + write_ms;
  fmt::print("jobs {} found {} missing {}\n", jobs, changed, looked.missing);
  fmt::print("read {:.1f} ms, look {:.1f} ms (samples {:.1f} ms), transaction {:.1f} ms\n", read_ms, look_ms,
             samples_ms, write_ms);
  fmt::print("beyond reading the samples: {:.1f} ms (goal <= 2000)\n", beyond_ms);
  return changed == static_cast<size_t>(jobs) && beyond_ms <= 2000.0 ? 0 : 1;
}
