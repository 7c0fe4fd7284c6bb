// The live text of a long recording with the stand-in recogniser (a three-hour recording, a segment every
// 5 s, a short pause after each): the job's whole time with the text handed over as printed against the
// same job whose recogniser prints nothing until its result file (the target is at most 1.02), the
// database pages written per stored segment (at most 2), and a run that goes on after 90 % of the text
// kept against a whole run (at most 0.15). The stand-in's pauses stand for the recogniser's work.
//   make bench     (or build/bin/bench_live_text after cmake -DZALTRIN_BENCH=ON)
#include <fmt/core.h>
#include <sqlite3.h>

#include <future>
#include <thread>

#include "bench_support.h"
#include "commands/job_commands.h"
#include "storage/settings/settings_store.h"
#include "storage/transcripts/partial_transcript.h"
#include "support/audio_fixtures.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/jobs.h"
#include "support/sql.h"
#include "worker/queue/queue_commands.h"
#include "worker/queue/worker_loop.h"
#include "worker/stages/pipeline.h"

namespace {

using namespace zaltrin;
namespace fake = test::fake;
using bench::Clock;
using bench::seconds_since;

constexpr uint32_t RECORDING_MS = 3 * 3600 * 1000;
constexpr int64_t SEGMENT_MS = 5000;
constexpr int PAUSE_MS = 10;
constexpr int ROUNDS = 2;

std::vector<fake::PrintedSegment> segments() {
  std::vector<fake::PrintedSegment> list;
  for (int64_t start = 0; start + SEGMENT_MS <= RECORDING_MS; start += SEGMENT_MS)
    list.push_back(
        {start, start + SEGMENT_MS - 100, fmt::format("Sentence number {} of the meeting.", start)});
  return list;
}

// The same work printing nothing until its result file.
util::Json silent_scenario() {
  util::Json step = fake::transcript("whisper", segments(), "--offset-t", PAUSE_MS);
  step["transcript"]["print"] = false;
  return fake::scenario({step});
}

util::Json live_scenario() {
  return fake::scenario({fake::transcript("whisper", segments(), "--offset-t", PAUSE_MS)});
}

void run_queue(core::AppHandle& app) {
  worker::WorkerOptions options;
  options.tick = std::chrono::milliseconds(1);
  options.process_job = worker::process_job;
  for (int i = 0; i < 20 && app.state().queue_running; ++i) worker::run_worker_pass(app, options);
}

struct Home {
  Home() {
    app.run_setup();
    whisper = test::install_fake_engine(app.resource_dir() / "whisper", "whisper-cli", live_scenario());
    test::install_whisper_model(app.app_data_dir());
    auto db = app.state().db.lock();
    auto settings = storage::load_settings(**db, app.app_data_dir());
    settings.engine = "whisper";
    settings.gpu = false;
    settings.diarization = false;
    settings.summarize = false;
    settings.language = "en";
    (void)storage::save_settings(**db, settings);
    const auto recording = app.app_data_dir() / "long.wav";
    test::write_sparse_wav_ms(recording, RECORDING_MS);
    test::insert_job(**db, {.id = "job1", .source_path = recording.string()});
  }

  // Seconds of one run of the job from its start.
  double run(const util::Json& scenario) {
    whisper.set_scenario(scenario);
    (void)worker::start_job(app, "job1");
    const auto start = Clock::now();
    run_queue(app);
    return seconds_since(start);
  }

  test::FakeApp app;
  test::FakeEngine whisper{""};
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Pages the connection writes for each segment stored on its own, as the live text stores them when they
// come one at a time.
double pages_per_segment() {
  test::FakeApp app;
  app.run_setup();
  auto db = app.state().db.lock();
  test::insert_job(**db, {.id = "job1"});
  (void)storage::begin_partial_run(**db, "job1", {"whisper", "m", "en"});
  int current = 0, high = 0;
  sqlite3_db_status((*db)->handle(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &high, 1);
  constexpr int COUNT = 2000;
  for (int i = 0; i < COUNT; ++i) {
    const storage::Segment segment{i * SEGMENT_MS, i * SEGMENT_MS + 4900,
                                   fmt::format("Sentence number {} of the meeting.", i), std::nullopt};
    (void)storage::store_partial_segments(**db, "job1", i, {segment});
  }
  sqlite3_db_status((*db)->handle(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &high, 0);
  return static_cast<double>(current) / COUNT;
}

}  // namespace

int main() {
  const size_t count = segments().size();
  fmt::print("live text: {} segments of a {} h recording, {} ms of stand-in work each\n", count,
             RECORDING_MS / 3'600'000, PAUSE_MS);
  Home home;
  std::vector<double> silent, live;
  for (int round = 0; round < ROUNDS; ++round) {
    silent.push_back(home.run(silent_scenario()));
    live.push_back(home.run(live_scenario()));
  }
  fmt::print("whole job: without live text {:.2f} s, with {:.2f} s, ratio {:.3f} (target <= 1.02)\n",
             median(silent), median(live), median(live) / median(silent));

  fmt::print("pages written per stored segment: {:.2f} (target <= 2)\n", pages_per_segment());

  // Stopped once 90 % of the text is kept, then taken up again.
  std::vector<double> resumed;
  for (int round = 0; round < ROUNDS; ++round) {
    home.whisper.set_scenario(
        fake::scenario({fake::transcript("whisper", segments(), "--offset-t", PAUSE_MS)}));
    (void)worker::start_job(home.app, "job1");
    auto pass = std::async(std::launch::async, [&] { run_queue(home.app); });
    const auto kept = static_cast<int64_t>(count * 9 / 10);
    while (test::query_int(home.app.state(), "SELECT COUNT(*) FROM partial_segments").value_or(0) < kept)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)commands::stop_current(home.app);
    pass.wait();
    home.whisper.set_scenario(live_scenario());
    (void)worker::start_job(home.app, "job1");
    const auto start = Clock::now();
    run_queue(home.app);
    resumed.push_back(seconds_since(start));
  }
  fmt::print("run after 90 % kept: {:.2f} s against a whole run's {:.2f} s, ratio {:.3f} (target <= 0.15)\n",
             median(resumed), median(live), median(resumed) / median(live));
  return 0;
}
