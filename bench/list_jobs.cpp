// list_jobs as the archive grows: 1,000, 10,000 and 100,000 finished jobs (each with a transcript, a note
// on two of three, a preset on every second, as bench/queue_large.py seeds them). It prints, per size, the
// median time of each step of the answer and the time per 1,000 jobs, and the ratio of each size to the
// one before (10 is linear), so a step that grows faster than the rows shows:
// - sql: the statement stepped through every row (its plan is printed first);
// - sql, no lookup: the same without the has-transcript lookup, to show that lookup's share;
// - rows: the statement with every row read into its record;
// - list_jobs: the command itself (rows, records and the JSON answer, which is then freed);
// - list_jobs cpu: the processor time of the same calls on their thread, which a busy machine disturbs less;
// - text: the answer written out as one line of text, as the headless driver and the window's bridge do;
// - driver: the headless driver's list_jobs, from the request to the answer line read and parsed here.
// All sizes are made first and then timed in turns, round after round, so a load on the machine falls on
// every size alike; each figure is the median of the rounds, after one round to warm the caches.
//
//   bench_list_jobs [largest=100000] [rounds=7]
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "storage/db/database.h"
#include "storage/db/job.h"
#include "support/fake_app.h"
#include "support/headless_session.h"
#include "support/temp_dir.h"
#include "worker/queue/queue_commands.h"

namespace {

using namespace zaltrin;
namespace fs = std::filesystem;

const std::string LIST_SQL = fmt::format("SELECT {} FROM jobs ORDER BY created_at", storage::JOB_COLUMNS);

constexpr std::string_view NOTES[] = {"", "Созвон с подрядчиком: сроки и смета", "Перезвонить в пятницу"};

// `count` finished jobs with transcripts, written in one transaction.
bool seed_jobs(storage::Database& db, int count) {
  if (!db.exec("BEGIN")) return false;
  auto job = db.prepare(
      "INSERT INTO jobs (id, source_path, size_bytes, duration_ms, status, progress, created_at, started_at, "
      "finished_at, recorded_at, note, note_color, preset_id, sample_rate, channels, bits_per_sample) "
      "VALUES (?1, ?2, ?3, ?4, 'done', 1.0, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 44100, 2, 16)");
  auto transcript =
      db.prepare("INSERT INTO transcripts (job_id, segments_json, created_at) VALUES (?1, '[]', ?2)");
  if (!job || !transcript) return false;
  const int64_t now_ms = 1'750'000'000'000;
  for (int i = 0; i < count; ++i) {
    const int64_t created = now_ms - (i + 1) * int64_t{3'600'000};
    const std::string id = fmt::format("bench-{:06}", i);
    const std::string_view note = NOTES[i % 3];
    job->reset();
    job->bind_all(id, fmt::format("/home/user/Документы/Zaltrin/Записи/совещание отдела {:06}.m4a", i),
                  int64_t{10'485'760} + i, int64_t{1'800'000} + i, created, created + 60'000,
                  created + 600'000, created - 86'400'000);
    job->bind(9, note.empty() ? std::optional<std::string>() : std::string(note));
    job->bind(10, note.empty() ? std::optional<std::string>() : std::string("sky"));
    job->bind(11, i % 2 ? std::optional<std::string>("summary-default") : std::nullopt);
    transcript->reset();
    transcript->bind_all(id, created + 60'000);
    if (!job->run() || !transcript->run()) return false;
  }
  return db.exec("COMMIT").has_value();
}

// Steps `sql` through every row; with `read_rows`, reads each row into its record as well.
void step_all(core::AppState& state, const std::string& sql, bool read_rows) {
  auto db = state.db.lock();
  auto stmt = (*db)->prepare(sql);
  if (!stmt) std::exit(1);
  while (stmt->step().value_or(false)) {
    if (read_rows && !storage::map_job_row(*stmt)) std::exit(1);
  }
}

void print_plan(core::AppState& state) {
  auto db = state.db.lock();
  auto plan = (*db)->prepare("EXPLAIN QUERY PLAN " + LIST_SQL);
  if (!plan) return;
  fmt::print("plan of list_jobs' statement:\n");
  while (plan->step().value_or(false)) fmt::print("  {}\n", plan->get_text(3));
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One archive of `jobs` jobs, in process and behind a headless driver of its own.
struct Archive {
  explicit Archive(int jobs) : jobs(jobs) {
    app.run_setup();
    if (auto db = app.state().db.lock(); !db || !seed_jobs(**db, jobs)) {
      fmt::print("cannot seed {} jobs\n", jobs);
      std::exit(1);
    }
    // The driver's database is made by its own first start, then seeded.
    { test::HeadlessSession first(home.path()); }
    auto driver_db = storage::open_db(home.path() / "data" / "ru.zaltrin.desktop" / "zlt.db");
    if (!driver_db || !seed_jobs(*driver_db, jobs)) {
      fmt::print("cannot seed the driver's {} jobs\n", jobs);
      std::exit(1);
    }
  }

  int jobs;
  test::FakeApp app;
  test::TempDir home;
  std::unique_ptr<test::HeadlessSession> driver;
};

struct Step {
  std::string name;
  std::function<double(Archive&)> run;  // one timed run, in ms
  std::vector<std::vector<double>> ms;  // per size, one per round
};

double wall_ms(const std::function<void()>& body) {
  const auto start = bench::Clock::now();
  body();
  return bench::seconds_since(start) * 1000.0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const std::string no_lookup = LIST_SQL.substr(0, LIST_SQL.find("EXISTS")) + "0" +
                                LIST_SQL.substr(LIST_SQL.find(" AS has_transcript"));
  std::vector<std::unique_ptr<Archive>> archives;
  for (int jobs = 1000; jobs <= largest; jobs *= 10) archives.push_back(std::make_unique<Archive>(jobs));
  print_plan(archives.front()->app.state());
  std::vector<size_t> answer_bytes;
  for (auto& archive : archives) {
    archive->driver = std::make_unique<test::HeadlessSession>(archive->home.path());
    const auto answer = worker::list_jobs(archive->app);
    if (!answer || !archive->driver->ready()) {
      fmt::print("list_jobs or the driver failed at {} jobs\n", archive->jobs);
      return 1;
    }
    answer_bytes.push_back(answer->dump().size());
  }

  std::vector<Step> steps{
      {"sql", [&](Archive& a) { return wall_ms([&] { step_all(a.app.state(), LIST_SQL, false); }); }, {}},
      {"sql, no lookup",
       [&](Archive& a) { return wall_ms([&] { step_all(a.app.state(), no_lookup, false); }); },
       {}},
      {"rows", [&](Archive& a) { return wall_ms([&] { step_all(a.app.state(), LIST_SQL, true); }); }, {}},
      {"list_jobs", [](Archive& a) { return wall_ms([&] { (void)worker::list_jobs(a.app); }); }, {}},
      {"list_jobs cpu",
       [](Archive& a) {
         const double start = thread_cpu_ms();
         (void)worker::list_jobs(a.app);
         return thread_cpu_ms() - start;
       },
       {}},
      {"text",
       [](Archive& a) {
         const auto answer = worker::list_jobs(a.app);
         return wall_ms([&] { (void)answer->dump(-1, ' ', false, util::Json::error_handler_t::replace); });
       },
       {}},
      {"driver",
       [](Archive& a) {
         bool listed = false;
         const double ms = wall_ms([&] {
           const auto answer = a.driver->call("list_jobs", util::Json::object(), std::chrono::minutes(2));
           listed = answer.contains("ok") && answer["ok"]["jobs"].size() == static_cast<size_t>(a.jobs);
         });
         if (!listed) std::exit(1);
         return ms;
       },
       {}},
  };
  for (Step& step : steps) step.ms.resize(archives.size());
  for (int round = 0; round <= rounds; ++round) {
    for (Step& step : steps) {
      for (size_t i = 0; i < archives.size(); ++i) {
        const double ms = step.run(*archives[i]);
        if (round > 0) step.ms[i].push_back(ms);  // round 0 warms the caches
      }
    }
  }

  fmt::print("\nmedian ms of {} rounds (ms per 1,000 jobs) and the ratio to the size before (10 is linear)\n",
             rounds);
  fmt::print("{:<16}", "jobs");
  for (const auto& archive : archives) fmt::print("{:>24}", archive->jobs);
  fmt::print("\n");
  for (const Step& step : steps) {
    fmt::print("{:<16}", step.name);
    double before = 0;
    for (size_t i = 0; i < archives.size(); ++i) {
      const double ms = median(step.ms[i]);
      const std::string ratio = i == 0 ? "" : fmt::format(" ×{:.1f}", ms / before);
      fmt::print("{:>24}", fmt::format("{:.1f} ({:.2f}){}", ms, ms * 1000.0 / archives[i]->jobs, ratio));
      before = ms;
    }
    fmt::print("\n");
  }
  fmt::print("{:<16}", "answer MB");
  for (size_t bytes : answer_bytes) fmt::print("{:>24.1f}", static_cast<double>(bytes) / 1e6);
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) fmt::print("\nload average {:.1f}", load[0]);
  fmt::print("\n");
  return 0;
}
