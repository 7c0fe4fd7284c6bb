// What a watched folder that copies and deletes its recordings costs for their removal, two figures:
//
// - n small recordings (64 KiB each) imported from such a folder as its scans import them, 64 to an import:
//   each copied into the storage folder (on the disk when the copy answers), probed, made a job (its row
//   committed on its own), and its source removed. Against the same import from a folder that keeps its
//   recordings, which shows what the removal adds (the copies are not flushed again; the intents cost a
//   commit per import; each source is read back against its copy), and against `cp` of the same files into
//   a folder, one `sync` and `rm` of the sources, which has none of the import's per-file work.
// - A scan's removals of k sources that an append-only folder refuses (each said once, then silent), in an
//   archive of no jobs and of 10,000: the question whether a job works on a source asks an index, so the
//   large archive costs about what the empty one does. The calling thread's processor time, best of five.
//
// The folders are made under the system's temporary folder, which should lie on a real disk (ext4, for the
// append-only attribute); root is needed for that attribute.
//
//   bench_source_removal [recordings=1000] [refused=200] [archive=10000]
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "storage/settings_store.h"
#include "storage/watch_folder.h"
#include "support/fake_app.h"
#include "support/mount_namespace.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "worker/import.h"
#include "worker/source_removal.h"

namespace {

using namespace zaltrin;
namespace fs = std::filesystem;

constexpr size_t RECORDING_BYTES = 64 * 1024;
constexpr size_t FILES_PER_IMPORT = 64;
constexpr int ROUNDS = 5;

std::vector<fs::path> make_recordings(const fs::path& folder, int count) {
  fs::remove_all(folder);
  std::vector<fs::path> paths;
  std::string bytes = test::pattern_bytes(RECORDING_BYTES);
  for (int i = 0; i < count; ++i) {
    const std::string head = fmt::format("{:08}", i);
    bytes.replace(0, head.size(), head);
    paths.push_back(folder / fmt::format("call {:05}.wav", i));
    test::write_file(paths.back(), bytes);
  }
  ::sync();
  return paths;
}

void watch_copying(test::FakeApp& app, const fs::path& watched, const fs::path& store, bool delete_sources) {
  auto db = app.state().db.lock();
  (void)storage::set_setting(**db, "storage_dir", store.string());
  (void)storage::set_setting(
      **db, "watch_folders",
      storage::watch_folders_to_json({{watched.string(), true, true, delete_sources}}).dump());
}

// Seconds to import the recordings, 64 to an import; negative when not every one became a job (and, when
// the folder deletes them, went).
double import_seconds(const fs::path& root, int count, bool delete_sources) {
  test::FakeApp app;
  app.run_setup();
  const auto paths = make_recordings(root / "watched", count);
  fs::remove_all(root / "store");
  fs::create_directories(root / "store");  // a watched folder's import waits for a missing one
  watch_copying(app, root / "watched", root / "store", delete_sources);
  const auto start = bench::Clock::now();
  uint64_t added = 0;
  for (size_t at = 0; at < paths.size(); at += FILES_PER_IMPORT) {
    std::vector<std::string> batch;
    for (size_t i = at; i < std::min(paths.size(), at + FILES_PER_IMPORT); ++i)
      batch.push_back(paths[i].string());
    worker::ImportResult result;
    if (!worker::import_paths_into(app, batch, result, worker::ImportOrigin::WatchedFolder)) return -1;
    added += result.added;
  }
  const double seconds = bench::seconds_since(start);
  worker::wait_for_waveform_threads();
  if (added != paths.size() || fs::is_empty(root / "watched") != delete_sources) {
    fmt::print("{} of {} added, {} left in the watched folder\n", added, paths.size(),
               std::distance(fs::directory_iterator(root / "watched"), fs::directory_iterator()));
    return -1;
  }
  return seconds;
}

double cp_sync_rm_seconds(const fs::path& root, int count) {
  const auto paths = make_recordings(root / "watched", count);
  fs::remove_all(root / "store");
  fs::create_directories(root / "store");
  std::vector<std::string> cp_args;
  std::vector<std::string> rm_args;
  for (const auto& path : paths) {
    cp_args.push_back(path.string());
    rm_args.push_back(path.string());
  }
  cp_args.push_back((root / "store").string());
  const auto start = bench::Clock::now();
  if (test::run_program("/bin/cp", cp_args).exit_code != 0) return -1;
  ::sync();
  if (test::run_program("/bin/rm", rm_args).exit_code != 0) return -1;
  return bench::seconds_since(start);
}

double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool fill_archive(core::AppState& state, int jobs) {
  auto db = state.db.lock();
  if (!db || !(*db)->exec("BEGIN")) return false;
  auto insert = (*db)->prepare(
      "INSERT INTO jobs (id, source_path, size_bytes, status, created_at, source_inode) "
      "VALUES (?1, ?2, 1000000, 'done', ?3, ?4)");
  if (!insert) return false;
  for (int i = 0; i < jobs; ++i) {
    insert->reset();
    insert->bind_all(fmt::format("archived-{:05}", i),
                     fmt::format("/home/user/Recordings/2024/meeting {:05}.m4a", i), static_cast<int64_t>(i),
                     static_cast<int64_t>(1'000'000'000 + i));
    if (!insert->step()) return false;
  }
  return (*db)->exec("COMMIT").has_value();
}

// Processor seconds of one scan's removals of `refused` sources that the folder refuses, in an archive of
// `archive` jobs (best of the rounds, the first round, which says each refusal, left out); negative on
// failure.
double refused_scan_cpu(const fs::path& root, int refused, int archive) {
  test::FakeApp app;
  app.run_setup();
  if (!fill_archive(app.state(), archive)) return -1;
  const auto paths = make_recordings(root / "shared", refused);
  std::vector<worker::CopiedSource> sources;
  for (const auto& path : paths) {
    const fs::path copy = root / "store" / path.filename();
    fs::create_directories(copy.parent_path());
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    sources.push_back({path.string(), copy.string()});
  }
  test::AppendOnly append_only(root / "shared");
  if (append_only.unavailable_reason()) {
    fmt::print("no append-only folder: {}\n", *append_only.unavailable_reason());
    return -1;
  }
  double best = -1;
  for (int round = 0; round <= ROUNDS; ++round) {
    const double start = thread_cpu_seconds();
    const auto outcomes = worker::remove_copied_sources(app.state(), sources);
    const double used = thread_cpu_seconds() - start;
    if (std::ranges::count(outcomes, worker::SourceRemoval::Failed) != refused) return -1;
    if (round > 0 && (best < 0 || used < best)) best = used;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int recordings = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int refused = argc > 2 ? std::atoi(argv[2]) : 200;
  const int archive = argc > 3 ? std::atoi(argv[3]) : 10000;
  util::init_logging(fs::temp_directory_path() / "zaltrin-bench-source-removal", false);
  test::TempDir dir;

  std::vector<double> deleting, keeping, theirs;
  for (int round = 0; round < 3; ++round) {
    deleting.push_back(import_seconds(dir / "deleting", recordings, true));
    keeping.push_back(import_seconds(dir / "keeping", recordings, false));
    theirs.push_back(cp_sync_rm_seconds(dir / "theirs", recordings));
    if (deleting.back() < 0 || keeping.back() < 0 || theirs.back() < 0) {
      fmt::print("a round failed\n");
      return 1;
    }
  }
  const double deleting_best = *std::ranges::min_element(deleting);
  const double keeping_best = *std::ranges::min_element(keeping);
  const double baseline_best = *std::ranges::min_element(theirs);
  fmt::print(
      "{} recordings imported from a folder that deletes them: {:.2f} s; from one that keeps them: "
      "{:.2f} s (the removal adds {:.0f}%); cp + sync + rm: {:.2f} s, ratio {:.1f} (best of 3)\n",
      recordings, deleting_best, keeping_best, (deleting_best / keeping_best - 1) * 100, baseline_best,
      deleting_best / baseline_best);

  const double empty = refused_scan_cpu(dir / "empty", refused, 0);
  const double large = refused_scan_cpu(dir / "large", refused, archive);
  if (empty < 0 || large < 0) return 1;
  fmt::print(
      "a scan's removals of {} refused sources, processor time: {:.1f} ms among no jobs, {:.1f} ms among "
      "{} jobs; ratio {:.2f} (goal near 1)\n",
      refused, empty * 1000, large * 1000, archive, large / empty);
  util::shutdown_logging();
  return 0;
}
