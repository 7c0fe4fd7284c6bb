// Watched-folders benchmark, two figures against their baselines of the same run:
//
// - A drop: N files put into a watched folder at once (its baseline taken while it was empty), until
//   they are jobs: the scans of a 5 s interval that see them, let them settle and import them, against
//   add_paths (import_paths) of a folder of the same files in another data folder; wall and CPU time,
//   the waveform threads of both included. The stability window passes on the scans' own clocks: it is
//   a wait, not work. The files are named .wav but hold no audio, so the figures are the watcher's and
//   the import's own work; with "wav" they are a quarter second of silence each, and both sides also
//   decode them for their waveforms. Target: at most 1.5 x add_paths.
// - Idle: the CPU zaltrin-headless spends over a window with the N files handled in a folder watched
//   every 5 s, against the same program with watching off. Target: at most 3 x watching off.
//
//   bench_watch [files=10000] [idle seconds=30] [rounds=2] [wav]
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "bench_watch.h"
#include "core/resources.h"
#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "storage/settings/watch_folder.h"
#include "support/fake_app.h"
#include "support/sql.h"
#include "support/temp_dir.h"
#include "watch/watch_loop.h"
#include "watch/watched_files.h"
#include "worker/import/import.h"

namespace {

using namespace zaltrin;
namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A quarter of a second of silence: 16 kHz, mono, 16-bit PCM.
std::string short_wav() {
  const uint32_t data_bytes = 16000 / 4 * 2;
  return "RIFF" + le(36 + data_bytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
         le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data_bytes, 4) + std::string(data_bytes, '\0');
}

void fill_folder(const fs::path& folder, int files, bool audio) {
  fs::create_directories(folder);
  const std::string wav = audio ? short_wav() : std::string("not audio, only named so");
  for (int i = 0; i < files; ++i) {
    std::ofstream(folder / fmt::format("recording-{:05}.wav", i), std::ios::binary) << wav;
  }
}

// User and system time of this process, its finished threads included.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Cost {
  double wall = 0;
  double cpu = 0;
};

void keep_least(Cost& least, const Cost& cost) {
  least.wall = std::min(least.wall, cost.wall);
  least.cpu = std::min(least.cpu, cost.cpu);
}

template <class F>
Cost measure(F&& work) {
  const double cpu = cpu_seconds();
  const auto start = Clock::now();
  work();
  return {seconds_since(start), cpu_seconds() - cpu};
}

Cost add_paths_of(const fs::path& folder, int files) {
  test::FakeApp app;
  app.run_setup();
  const Cost cost = measure([&] {
    if (auto imported = worker::import_paths(app, {folder.string()}); !imported)
      fmt::print("import_paths failed: {}\n", imported.error());
    worker::wait_for_waveform_threads();
  });
  if (bench::job_count(app.state()) != files)
    fmt::print("add_paths made {} jobs\n", bench::job_count(app.state()));
  return cost;
}

// The drop into a watched folder on hand-driven clocks: one scan every 5 s until every file is a job.
Cost drop_into(const fs::path& folder, const fs::path& files_from) {
  test::FakeApp app;
  app.run_setup();
  bench::HandWatch hand(app);
  fs::create_directories(folder);  // empty at its baseline
  hand.watch(folder, false, false);
  hand.tick();                     // the empty folder's baseline
  fs::rename(files_from, folder);  // all at once, in place of the empty folder
  const int64_t files = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  const Cost cost = measure([&] {
    for (int scan = 0; scan < 10 && bench::job_count(app.state()) < files; ++scan) {
      hand.tick();
    }
    worker::wait_for_waveform_threads();
  });
  if (bench::job_count(app.state()) != files)
    fmt::print("the drop made {} jobs\n", bench::job_count(app.state()));
  const Cost idle = measure([&] {
    for (int scan = 0; scan < 5; ++scan) {
      hand.tick();
    }
  });
  fmt::print("an idle scan of the {} handled files in this process: {:.1f} ms ({:.1f} ms CPU)\n", files,
             idle.wall * 200, idle.cpu * 200);
  return cost;
}

// ---- idle CPU of the program --------------------------------------------------------------------

// The program's user and system time so far, from /proc (clock ticks).
double process_cpu_seconds(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  uint64_t utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A home whose data folder watches `folder` (every file already handled) or watches nothing.
void prepare_home(const fs::path& home, const std::optional<fs::path>& folder) {
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  fs::create_directories(data);
  auto db = storage::open_db(data / "zlt.db");
  if (!db) return;
  (void)storage::set_setting(*db, "storage_dir", (home / "storage").string());
  if (!folder) return;
  (void)storage::set_setting(*db, "watch_enabled", "1");
  (void)storage::set_setting(*db, "watch_interval", "5");
  (void)storage::set_setting(
      *db, "watch_folders", storage::watch_folders_to_json({{folder->string(), false, false, false}}).dump());
  std::vector<watch::FileStamp> stamps;
  for (const auto& entry : fs::directory_iterator(*folder)) {
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    const int64_t mtime = int64_t{info.st_mtim.tv_sec} * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    stamps.push_back({entry.path().string(), info.st_size, mtime});
  }
  if (auto taken = watch::take_baseline(*db, folder->string(), false, stamps, 1); !taken)
    fmt::print("baseline failed: {}\n", taken.error().message);
}

// CPU seconds of zaltrin-headless over `window`, after its first scan.
std::optional<double> idle_cpu(const fs::path& home, std::chrono::seconds window) {
  const fs::path resources = core::default_resource_dir();
  const fs::path program = resources.parent_path().parent_path() / "bin" / "zaltrin-headless";
  int to_child[2];
  if (pipe(to_child) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    dup2(to_child[0], 0);
    close(to_child[0]);
    close(to_child[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    execl(program.c_str(), program.c_str(), "--resources", resources.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  std::this_thread::sleep_for(std::chrono::seconds(7));  // start-up and the first tick's scan
  const double before = process_cpu_seconds(pid);
  std::this_thread::sleep_for(window);
  const double used = process_cpu_seconds(pid) - before;
  close(to_child[1]);  // the end of its input ends the program
  int status = 0;
  waitpid(pid, &status, 0);
  return used;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const auto window = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 30);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  const bool audio = argc > 4 && std::string_view(argv[4]) == "wav";
  test::TempDir dir;

  fill_folder(dir / "add", files, audio);
  Cost add{1e9, 1e9}, drop{1e9, 1e9};
  for (int round = 0; round < rounds; ++round) {  // alternate and keep the least of each: the disk is shared
    keep_least(add, add_paths_of(dir / "add", files));
    const fs::path dropped = dir / fmt::format("drop-{}", round);
    fill_folder(dropped, files, audio);
    keep_least(drop, drop_into(dir / fmt::format("watched-{}", round), dropped));
  }
  fmt::print(
      "drop of {} files: watched folder {:.2f} s ({:.2f} s CPU), add_paths {:.2f} s ({:.2f} s CPU), "
      "ratio {:.2f} ({:.2f} CPU)\n",
      files, drop.wall, drop.cpu, add.wall, add.cpu, drop.wall / add.wall, drop.cpu / add.cpu);
  std::fflush(stdout);

  prepare_home(dir / "home-off", std::nullopt);
  prepare_home(dir / "home-on", dir / "add");
  double off = 1e9, on = 1e9;
  for (int round = 0; round < 2; ++round) {  // alternate, keep the least of each
    off = std::min(off, idle_cpu(dir / "home-off", window).value_or(1e9));
    on = std::min(on, idle_cpu(dir / "home-on", window).value_or(1e9));
  }
  fmt::print(
      "idle over {} s with {} handled files: watching every 5 s {:.2f} s CPU, watching off {:.2f} s CPU, "
      "ratio {:.2f}\n",
      window.count(), files, on, off, on / off);
  return 0;
}
