// What a watched folder that copies and deletes its recordings costs for their removal, two figures:
//
// - n small recordings (64 KiB each) imported from such a folder as its scans import them, 64 to an import:
//   each copied into the storage folder (on the disk when the copy answers), probed, made a job (its row
//   committed on its own), and its source removed. Against the same import from a folder that keeps its
//   recordings, which shows what the removal adds (the copies are not flushed again; the intents cost a
//   commit per import; each source is read back against its copy), and against `cp` of the same files into
//   a folder, one `sync` and `rm` of the sources, which has none of the import's per-file work.
// - A scan's removals of k sources that an append-only folder refuses (each said once, then silent), in an
//   archive of no jobs, of 10,000 with the inodes of their files kept, and of 10,000 from before inodes
//   were kept whose recordings are gone: the question whether a job works on a source asks an index, and
//   a job without an inode is looked at once (its file known as gone from then on), so every large
//   archive costs about what the empty one does; the first scan of the last one, which looks at each job's
//   path once, is given apart. The process's processor time (the looks run on the folder lanes' threads),
//   best of five.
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
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "storage/files/same_contents.h"
#include "storage/settings/settings_store.h"
#include "storage/settings/watch_folder.h"
#include "support/fake_app.h"
#include "support/mount_namespace.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "worker/import/import.h"
#include "worker/removal/source_removal.h"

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

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// An archive of `jobs` done jobs; with their files' inodes kept, or, as from before they were, none.
enum class Inodes { Kept, NotKept };

bool fill_archive(core::AppState& state, int jobs, Inodes inodes) {
  auto db = state.db.lock();
  if (!db || !(*db)->exec("BEGIN")) return false;
  auto insert = (*db)->prepare(
      "INSERT INTO jobs (id, source_path, size_bytes, status, created_at, source_inode) "
      "VALUES (?1, ?2, 1000000, 'done', ?3, ?4)");
  if (!insert) return false;
  for (int i = 0; i < jobs; ++i) {
    insert->reset();
    const auto inode =
        inodes == Inodes::Kept ? std::optional<int64_t>(1'000'000'000 + i) : std::optional<int64_t>();
    insert->bind_all(fmt::format("archived-{:05}", i),
                     fmt::format("/home/user/Recordings/2024/meeting {:05}.m4a", i), static_cast<int64_t>(i),
                     inode);
    if (!insert->step()) return false;
  }
  return (*db)->exec("COMMIT").has_value();
}

struct ScanCost {
  double first = -1;  // the first scan's
  double later = -1;  // the best of the later ones
};

// Processor seconds of a scan's removals of `refused` sources that the folder refuses, in an archive of
// `archive` jobs: the first scan's (which says each refusal) and the best of the later ones; negative on
// failure.
ScanCost refused_scan_cpu(const fs::path& root, int refused, int archive, Inodes inodes) {
  test::FakeApp app;
  app.run_setup();
  if (!fill_archive(app.state(), archive, inodes)) return {};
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
    return {};
  }
  ScanCost cost;
  for (int round = 0; round <= ROUNDS; ++round) {
    const double start = cpu_seconds();
    const auto outcomes = worker::remove_copied_sources(app.state(), sources);
    const double used = cpu_seconds() - start;
    if (std::ranges::count(outcomes, worker::SourceRemoval::Failed) != refused) return {};
    if (round == 0) cost.first = used;
    if (round > 0 && (cost.later < 0 || used < cost.later)) cost.later = used;
  }
  return cost;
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

  // The comparisons of sources and copies remembered at once, as they are for files older than a few
  // seconds: every archive's scans compare nothing again.
  storage::set_settled_age(std::chrono::nanoseconds(0));
  const ScanCost empty = refused_scan_cpu(dir / "empty", refused, 0, Inodes::Kept);
  const ScanCost large = refused_scan_cpu(dir / "large", refused, archive, Inodes::Kept);
  const ScanCost gone = refused_scan_cpu(dir / "gone", refused, archive, Inodes::NotKept);
  if (empty.later < 0 || large.later < 0 || gone.later < 0) return 1;
  fmt::print(
      "a scan's removals of {} refused sources, processor time: {:.1f} ms among no jobs, {:.1f} ms among "
      "{} jobs; ratio {:.2f} (goal near 1)\n",
      refused, empty.later * 1000, large.later * 1000, archive, large.later / empty.later);
  fmt::print(
      "among {} jobs whose files are gone and whose inodes were not kept: {:.1f} ms, ratio {:.2f} (goal near "
      "1); the first scan, which looks at each job's path once: {:.1f} ms\n",
      archive, gone.later * 1000, gone.later / empty.later, gone.first * 1000);
  util::shutdown_logging();
  return 0;
}
