// The text of a running recognition is stored and shown segment by segment as the engine prints it, and
// a run cut short (a kill -9 of the back end, a row's Stop) goes on after its last stored segment: the
// stand-in recogniser is asked to start there, and the stored transcript is byte for byte the one an
// uninterrupted run stores. Again, a changed language (the job's own where it has one) and whisper's
// voice-activity filter start over.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <random>
#include <thread>

#include "commands/job_commands.h"
#include "commands/job_detail.h"
#include "models/catalog.h"
#include "storage/settings/job_recognition.h"
#include "storage/settings/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/mount_namespace.h"
#include "support/processes.h"
#include "support/sql.h"
#include "support/temp_dir.h"
#include "worker/queue/job_state.h"
#include "worker/queue/queue_commands.h"
#include "worker/queue/worker_loop.h"
#include "worker/stages/pipeline.h"

namespace zaltrin::worker {
namespace {

namespace fs = std::filesystem;
namespace fake = test::fake;
using namespace std::chrono_literals;

constexpr const char* CREDIT = "Редактор субтитров А.Семкин";
constexpr size_t CREDIT_AT = 4;
constexpr size_t SEGMENTS = 12;

// Whole seconds of speech, a credit among them that the transcript and the live text leave out.
std::vector<test::fake::PrintedSegment> printed() {
  std::vector<test::fake::PrintedSegment> segments;
  for (size_t i = 0; i < SEGMENTS; ++i) {
    const auto start = static_cast<int64_t>(i) * 1000;
    segments.push_back({start, start + 900, i == CREDIT_AT ? CREDIT : "Sentence " + std::to_string(i) + "."});
  }
  return segments;
}

constexpr int64_t RECORDING_MS = 12000;

util::Json whisper_scenario(int pause_ms) {
  return fake::scenario({fake::transcript("whisper", printed(), "--offset-t", pause_ms, RECORDING_MS)});
}

using test::eventually;

// The value after `name` in a run's arguments, or none.
std::optional<std::string> argument(const std::vector<std::string>& args, const std::string& name) {
  const auto at = std::ranges::find(args, name);
  if (at == args.end() || at + 1 == args.end()) return std::nullopt;
  return *(at + 1);
}
std::optional<std::string> offset_of(const std::vector<std::string>& args) {
  return argument(args, "--offset-t");
}

void prepare(storage::Database& db, const fs::path& data, const fs::path& recording) {
  auto settings = storage::load_settings(db, data);
  settings.engine = "whisper";
  settings.gpu = false;
  settings.diarization = false;
  settings.summarize = false;
  settings.language = "en";
  ASSERT_TRUE(storage::save_settings(db, settings).has_value());
  test::write_wav_s16(recording, 16000, 1, std::vector<int16_t>(RECORDING_MS * 16, 1000));
  test::insert_job(db, {.id = "reference", .created_at = 1, .source_path = recording.string()});
  test::insert_job(db, {.id = "job1", .created_at = 2, .source_path = recording.string()});
}

constexpr const char* TRANSCRIPT = "SELECT segments_json FROM transcripts WHERE job_id = ";
constexpr const char* PARTIAL_COUNT = "SELECT COUNT(*) FROM partial_segments WHERE job_id = 'job1'";
constexpr const char* LAST_KEPT_END =
    "SELECT end_ms FROM partial_segments WHERE job_id = 'job1' ORDER BY seq DESC LIMIT 1";

// ---- in the process ------------------------------------------------------------------------------------

class LiveTranscriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_setup();
    whisper = test::install_fake_engine(app.resource_dir() / "whisper", "whisper-cli", whisper_scenario(5));
    test::install_whisper_model(app.app_data_dir());
    auto db = app.state().db.lock();
    ASSERT_NO_FATAL_FAILURE(prepare(**db, app.app_data_dir(), files.path() / "rec.wav"));
  }

  // Runs `id` to its end and answers its stored transcript.
  std::optional<std::string> run_whole(const std::string& id) {
    EXPECT_TRUE(start_job(app, id).has_value());
    run_queue();
    return test::query_text(app.state(), std::string(TRANSCRIPT) + "'" + id + "'");
  }

  void run_queue() {
    WorkerOptions options;
    options.tick = 1ms;
    options.process_job = process_job;
    for (int i = 0; i < 20 && app.state().queue_running; ++i) run_worker_pass(app, options);
  }

  // Starts job1 slowly and stops it with a row's Stop once `segments` are stored.
  void stop_after(int64_t segments) {
    whisper.set_scenario(whisper_scenario(150));
    ASSERT_TRUE(start_job(app, "job1").has_value());
    auto pass = std::async(std::launch::async, [this] { run_queue(); });
    ASSERT_TRUE(eventually([&] { return test::query_int(app.state(), PARTIAL_COUNT) >= segments; }));
    ASSERT_TRUE(commands::stop_current(app).has_value());
    ASSERT_EQ(pass.wait_for(test::PATIENCE), std::future_status::ready);
    EXPECT_EQ(test::job_status(app.state(), "job1"), "canceled");
    whisper.set_scenario(whisper_scenario(5));
  }

  std::vector<util::Json> partial_events() const {
    std::vector<util::Json> payloads;
    for (const auto& event : app.events())
      if (event.name == "transcript:partial") payloads.push_back(event.payload);
    return payloads;
  }

  test::FakeApp app;
  test::TempDir files;
  test::FakeEngine whisper{""};
};

TEST_F(LiveTranscriptTest, SegmentsAreStoredAndSentAsPrintedAndTheTranscriptReplacesThem) {
  const auto reference = run_whole("reference");
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->find("Семкин"), std::string::npos);
  app.clear_events();

  whisper.set_scenario(whisper_scenario(150));
  ASSERT_TRUE(start_job(app, "job1").has_value());
  auto pass = std::async(std::launch::async, [this] { run_queue(); });
  // Stored and readable while the job runs, the credit stored but not shown.
  ASSERT_TRUE(eventually([&] { return test::query_int(app.state(), PARTIAL_COUNT) >= 6; }));
  const auto partial = commands::partial_transcript(app.state(), "job1");
  ASSERT_TRUE(partial.has_value());
  EXPECT_GE((*partial)["segments"].size(), 5u);
  EXPECT_EQ((*partial)["segments"][0]["text"], "Sentence 0.");
  EXPECT_EQ((*partial)["segments"][4]["text"], "Sentence 5.");
  EXPECT_GE((*partial)["reachedMs"].get<int64_t>(), 5900);
  EXPECT_EQ(test::query_int(app.state(), "SELECT COUNT(*) FROM transcripts WHERE job_id = 'job1'"), 0);
  ASSERT_EQ(pass.wait_for(test::PATIENCE), std::future_status::ready);

  // The events, applied as the front end applies them, give the shown text in order.
  std::vector<std::string> shown;
  const auto events = partial_events();
  ASSERT_GE(events.size(), 3u) << "sent as printed, not at the end";
  for (const auto& event : events) {
    EXPECT_EQ(event["jobId"], "job1");
    shown.resize(event["keep"].get<size_t>());
    for (const auto& segment : event["segments"]) shown.push_back(segment["text"]);
  }
  ASSERT_EQ(shown.size(), SEGMENTS - 1);
  EXPECT_EQ(shown.back(), "Sentence 11.");
  EXPECT_EQ(events.back()["reachedMs"], 11900);

  EXPECT_EQ(test::job_status(app.state(), "job1"), "done");
  EXPECT_EQ(test::query_text(app.state(), std::string(TRANSCRIPT) + "'job1'"), reference);
  EXPECT_EQ(test::query_int(app.state(), PARTIAL_COUNT), 0);
  EXPECT_EQ(test::query_int(app.state(), "SELECT COUNT(*) FROM partial_runs"), 0);
  EXPECT_EQ((*commands::partial_transcript(app.state(), "job1"))["segments"].size(), 0u);
}

TEST_F(LiveTranscriptTest, StopThenStartGoesOnAfterTheLastStoredSegmentAndAgainStartsFromZero) {
  const auto reference = run_whole("reference");
  ASSERT_NO_FATAL_FAILURE(stop_after(5));
  const auto kept = test::query_int(app.state(), PARTIAL_COUNT);
  const auto kept_end = test::query_int(app.state(), LAST_KEPT_END);
  ASSERT_TRUE(kept && kept_end);
  // The text stays readable while the job waits.
  EXPECT_GE((*commands::partial_transcript(app.state(), "job1"))["segments"].size(), 4u);

  app.clear_events();
  EXPECT_EQ(run_whole("job1"), reference);
  EXPECT_EQ(offset_of(whisper.calls().back()), std::to_string(*kept_end));
  // The resumed run first shows what it kept.
  const auto events = partial_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["keep"], 0);
  EXPECT_EQ(events.front()["segments"].size(), static_cast<size_t>(*kept) - (*kept > int64_t{CREDIT_AT}));

  // Again on the done job: from the start.
  EXPECT_EQ(run_whole("job1"), reference);
  EXPECT_EQ(offset_of(whisper.calls().back()), std::nullopt);
  EXPECT_EQ(test::query_int(app.state(), PARTIAL_COUNT), 0);
}

// The GPU build fails after printing part of the text: the CPU build prints it again from the same
// place, and what the failed run printed is neither kept twice nor shown twice.
TEST_F(LiveTranscriptTest, ARetryOnTheCpuBuildReplacesWhatTheFailedRunPrinted) {
  const auto reference = run_whole("reference");
  auto failing = printed();
  failing.resize(4);
  auto vulkan =
      test::install_fake_engine(app.resource_dir() / "whisper-vulkan", "whisper-cli",
                                fake::scenario({fake::transcript("whisper", failing, "--offset-t", 150)}, 1));
  {
    auto db = app.state().db.lock();
    auto settings = storage::load_settings(**db, app.app_data_dir());
    settings.gpu = true;
    ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
  }
  app.clear_events();
  EXPECT_EQ(run_whole("job1"), reference);
  EXPECT_EQ(vulkan.calls().size(), 1u);
  std::vector<std::string> shown;
  size_t most = 0;
  for (const auto& event : partial_events()) {
    shown.resize(event["keep"].get<size_t>());
    for (const auto& segment : event["segments"]) shown.push_back(segment["text"]);
    most = std::max(most, shown.size());
  }
  EXPECT_EQ(most, SEGMENTS - 1);
  ASSERT_EQ(shown.size(), SEGMENTS - 1);
  EXPECT_EQ(shown.front(), "Sentence 0.");
}

TEST_F(LiveTranscriptTest, ARunOfAnotherLanguageStartsOver) {
  ASSERT_NO_FATAL_FAILURE(stop_after(3));
  {
    auto db = app.state().db.lock();
    auto settings = storage::load_settings(**db, app.app_data_dir());
    settings.language = "auto";
    ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
  }
  ASSERT_TRUE(run_whole("job1"));
  EXPECT_EQ(offset_of(whisper.calls().back()), std::nullopt);
  EXPECT_EQ(test::job_status(app.state(), "job1"), "done");
  EXPECT_EQ(test::query_int(app.state(), PARTIAL_COUNT), 0);
}

// transcribe-cli prints its words as it recognises them: the segments they make are kept as whisper-cli's
// are, and a run stopped after some goes on after the last (--offset-ms) to the single run's transcript.
TEST_F(LiveTranscriptTest, AGgufRunStoppedThenStartedGoesOnAfterTheLastStoredSegment) {
  std::vector<fake::PrintedSegment> words;  // each a segment of its own: 700 ms apart
  for (const auto& segment : printed())
    words.push_back({segment.start_ms, segment.start_ms + 300, segment.text});
  const auto scenario = [&](int pause_ms) {
    return fake::scenario({fake::transcript("transcribe", words, "--offset-ms", pause_ms)});
  };
  const auto model = *models::transcribe_model_by_id("parakeet-v2");
  test::write_file(*models::transcribe_model_path(app.app_data_dir(), model.file), "gguf");
  auto transcribe =
      test::install_fake_engine(app.resource_dir() / "transcribe", "transcribe-cli", scenario(5));
  {
    auto db = app.state().db.lock();
    auto settings = storage::load_settings(**db, app.app_data_dir());
    settings.engine = "parakeet-v2";
    ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
  }
  const auto reference = run_whole("reference");
  ASSERT_TRUE(reference);
  EXPECT_NE(reference->find("Sentence 11."), std::string::npos);

  transcribe.set_scenario(scenario(150));
  ASSERT_TRUE(start_job(app, "job1").has_value());
  auto pass = std::async(std::launch::async, [this] { run_queue(); });
  ASSERT_TRUE(eventually([&] { return test::query_int(app.state(), PARTIAL_COUNT) >= 4; }));
  ASSERT_TRUE(commands::stop_current(app).has_value());
  ASSERT_EQ(pass.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(test::job_status(app.state(), "job1"), "canceled");
  const auto kept_end = test::query_int(app.state(), LAST_KEPT_END);
  ASSERT_TRUE(kept_end);

  transcribe.set_scenario(scenario(5));
  EXPECT_EQ(run_whole("job1"), reference);
  EXPECT_EQ(argument(transcribe.calls().back(), "--offset-ms"), std::to_string(*kept_end));
  EXPECT_EQ(test::query_int(app.state(), PARTIAL_COUNT), 0);
}

// A job with a language of its own runs in it whatever the settings say, so a change of the settings'
// language meanwhile is no change for its run: it goes on after its kept text.
TEST_F(LiveTranscriptTest, AJobsOwnLanguageIsWhatItsResumedRunCompares) {
  {
    auto db = app.state().db.lock();
    ASSERT_TRUE(storage::store_job_recognition(**db, "job1", {"en", std::nullopt}).has_value());
  }
  ASSERT_NO_FATAL_FAILURE(stop_after(3));
  const auto kept_end = test::query_int(app.state(), LAST_KEPT_END);
  ASSERT_TRUE(kept_end);
  {
    auto db = app.state().db.lock();
    auto settings = storage::load_settings(**db, app.app_data_dir());
    settings.language = "ru";
    ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
  }
  ASSERT_TRUE(run_whole("job1"));
  EXPECT_EQ(offset_of(whisper.calls().back()), std::to_string(*kept_end));
  EXPECT_EQ(argument(whisper.calls().back(), "-l"), "en");
  EXPECT_EQ(test::job_status(app.state(), "job1"), "done");
}

// whisper-cli's voice-activity filter counts --offset-t in speech only: the resumed run reads the
// recording's tail instead, and its times are moved back into the whole recording.
TEST_F(LiveTranscriptTest, WithTheVoiceActivityFilterTheResumedRunReadsTheRecordingsTail) {
  test::write_file(app.resource_dir() / "sherpa-models" / "ggml-silero-v5.1.2.bin", "vad");
  const auto reference = run_whole("reference");
  ASSERT_NO_FATAL_FAILURE(stop_after(5));
  EXPECT_EQ(run_whole("job1"), reference);
  const auto args = whisper.calls().back();
  EXPECT_EQ(offset_of(args), std::nullopt);
  const auto tail = argument(args, "-f");
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->ends_with("job1.from.wav")) << *tail;
  EXPECT_FALSE(fs::exists(*tail));
}

// ---- a kill -9 of the back end -------------------------------------------------------------------------

class LiveTranscriptHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data);
    whisper = test::install_fake_engine(resources / "whisper", "whisper-cli", whisper_scenario(5));
    test::install_whisper_model(data);
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    ASSERT_NO_FATAL_FAILURE(prepare(*db, data, root.path() / "rec.wav"));
  }

  std::unique_ptr<test::HeadlessSession> start() {
    auto session = std::make_unique<test::HeadlessSession>(
        root.path(), std::vector<std::string>{}, std::vector<std::string>{"--resources", resources.string()});
    EXPECT_TRUE(session->ready());
    return session;
  }

  std::string run_to_end(test::HeadlessSession& session, const std::string& id) {
    const auto started = session.call("start_job", {{"id", id}});
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    EXPECT_TRUE(eventually([&] { return session.call("list_jobs")["ok"]["state"] == "idle"; }));
    auto db = storage::open_db(data / "zlt.db");
    if (!db) return "";
    return test::query_text(*db, std::string(TRANSCRIPT) + "'" + id + "'").value_or("");
  }

  std::optional<int64_t> query(const std::string& sql) { return test::query_int(data / "zlt.db", sql); }

  test::TempDir root;
  fs::path resources = root.path() / "resources";
  fs::path data = root.path() / "data" / "ru.zaltrin.desktop";
  test::FakeEngine whisper{""};
};

TEST_F(LiveTranscriptHeadless, AKillDuringRecognitionGoesOnAfterTheLastStoredSegment) {
  std::string reference;
  {
    auto session = start();
    reference = run_to_end(*session, "reference");
    EXPECT_EQ(session->close(), 0);
  }
  ASSERT_FALSE(reference.empty());

  std::mt19937 random(20261217);
  int64_t kept_before = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    whisper.set_scenario(whisper_scenario(120));
    auto session = start();
    EXPECT_TRUE(session->call("start_job", {{"id", "job1"}}).contains("ok"));
    const int64_t more = std::uniform_int_distribution<int64_t>(1, 2)(random);
    ASSERT_TRUE(eventually([&] { return query(PARTIAL_COUNT) >= kept_before + more; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(0, 120)(random)));
    ASSERT_EQ(::kill(session->pid(), SIGKILL), 0);
    session.reset();
    for (const int pid : whisper.pids()) EXPECT_TRUE(test::becomes_gone(pid)) << "engine " << pid << " left";
    const auto kept = query(PARTIAL_COUNT);
    ASSERT_TRUE(kept);
    EXPECT_GE(*kept, kept_before + more);
    // Whole segments, in order, numbered without a gap.
    EXPECT_EQ(query("SELECT MAX(seq) + 1 FROM partial_segments WHERE job_id = 'job1'"), kept);
    EXPECT_EQ(
        query("SELECT COUNT(*) FROM partial_segments WHERE job_id = 'job1' AND end_ms != start_ms + 900"), 0);
    if (round > 0) {
      EXPECT_EQ(offset_of(whisper.calls().back()), std::to_string(kept_before * 1000 - 100));
    }
    kept_before = *kept;
  }

  whisper.set_scenario(whisper_scenario(5));
  auto session = start();
  EXPECT_EQ(session->call("list_jobs")["ok"]["jobs"][1]["status"], "queued");
  EXPECT_EQ(run_to_end(*session, "job1"), reference);
  EXPECT_EQ(offset_of(whisper.calls().back()), std::to_string(kept_before * 1000 - 100));
  EXPECT_EQ(query(PARTIAL_COUNT), 0);
  EXPECT_EQ(session->close(), 0);
}

// ---- a power cut of the whole job -----------------------------------------------------------------------

// The data folder on an ext4 disk that writes only what is flushed; the power goes at random moments of
// a job's run: while it recognises and stores its text, and about the transcript's save. At the next
// start the job has either its transcript, the uninterrupted run's, or no transcript and a prefix of the
// printed text; run again, it ends with the uninterrupted run's transcript.
TEST(LiveTranscriptPowerCut, AJobCutAtRandomMomentsEndsWithTheUninterruptedTranscript) {
  test::TempDir root;
  test::DiskImage disk(root.path() / "disk", {.journal = test::DiskJournal::OnFlushOnly});
  if (disk.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *disk.unavailable_reason();
  const fs::path home = disk.root() / "home";
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  const fs::path resources = root.path() / "resources";
  fs::create_directories(data);
  auto whisper = test::install_fake_engine(resources / "whisper", "whisper-cli", whisper_scenario(5));
  test::install_whisper_model(data);
  constexpr int ROUNDS = 5;
  {
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    ASSERT_NO_FATAL_FAILURE(prepare(*db, data, root.path() / "rec.wav"));
    for (int round = 0; round < ROUNDS; ++round)
      test::insert_job(*db, {.id = "cut" + std::to_string(round),
                             .created_at = 3 + round,
                             .source_path = (root.path() / "rec.wav").string()});
  }
  ASSERT_EQ(disk.flush(), std::nullopt);
  const auto start = [&] {
    return std::make_unique<test::HeadlessSession>(
        home, std::vector<std::string>{}, std::vector<std::string>{"--resources", resources.string()});
  };
  const auto query = [&](const std::string& sql) { return test::query_int(data / "zlt.db", sql); };
  const auto run_to_end = [&](test::HeadlessSession& session, const std::string& id) {
    EXPECT_TRUE(session.call("start_job", {{"id", id}}).contains("ok"));
    EXPECT_TRUE(eventually([&] { return session.call("list_jobs")["ok"]["state"] == "idle"; }));
    auto db = storage::open_db(data / "zlt.db");
    return db ? test::query_text(*db, std::string(TRANSCRIPT) + "'" + id + "'") : std::nullopt;
  };
  std::optional<std::string> reference;
  {
    auto session = start();
    ASSERT_TRUE(session->ready());
    reference = run_to_end(*session, "reference");
    EXPECT_EQ(session->close(), 0);
  }
  ASSERT_TRUE(reference);
  std::string printed_text;  // the partial text as stored, the credit among it
  for (const auto& segment : printed()) printed_text += segment.text + "|";

  std::mt19937 random(20261218);
  for (int round = 0; round < ROUNDS; ++round) {
    const std::string id = "cut" + std::to_string(round);
    SCOPED_TRACE(id);
    const std::string partial = "FROM partial_segments WHERE job_id = '" + id + "'";
    whisper.set_scenario(whisper_scenario(60));
    {
      auto session = start();
      ASSERT_TRUE(session->ready());
      EXPECT_TRUE(session->call("start_job", {{"id", id}}).contains("ok"));
      // Two rounds cut while the text is recognised, two from the last segment but one on (about the
      // transcript's save, which drops the partial text), the last once the transcript is there.
      const int64_t stored = round < 2   ? std::uniform_int_distribution<int64_t>(1, SEGMENTS - 2)(random)
                             : round < 4 ? static_cast<int64_t>(SEGMENTS) - 1
                                         : INT64_MAX;
      ASSERT_TRUE(eventually([&] {
        return query("SELECT COUNT(*) " + partial) >= stored ||
               query("SELECT COUNT(*) FROM transcripts WHERE job_id = '" + id + "'") == 1;
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(0, 120)(random)));
      ASSERT_EQ(disk.cut_power(), std::nullopt);
      ::kill(session->pid(), SIGKILL);
    }
    for (const int pid : whisper.pids()) EXPECT_TRUE(test::becomes_gone(pid)) << "engine " << pid << " left";
    ASSERT_EQ(disk.mount_again(), std::nullopt);

    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    const auto transcript = test::query_text(*db, std::string(TRANSCRIPT) + "'" + id + "'");
    const auto kept = test::query_text(
        *db, "SELECT group_concat(text, '|') || '|' FROM (SELECT text " + partial + " ORDER BY seq)");
    if (round == ROUNDS - 1) {
      EXPECT_TRUE(transcript) << "the stored transcript was lost";
    }
    if (transcript) {
      EXPECT_EQ(transcript, reference);
      EXPECT_EQ(kept, std::nullopt) << "the partial text outlived the transcript's save";
      continue;
    }
    ASSERT_TRUE(kept) << "no transcript and no partial text kept";
    EXPECT_TRUE(printed_text.starts_with(*kept)) << *kept;
    EXPECT_EQ(test::query_int(*db, "SELECT COUNT(*) " + partial + " AND end_ms != start_ms + 900"), 0);
    db = storage::Database();

    whisper.set_scenario(whisper_scenario(5));
    auto session = start();
    ASSERT_TRUE(session->ready());
    EXPECT_EQ(run_to_end(*session, id), reference);
    EXPECT_NE(offset_of(whisper.calls().back()), std::nullopt) << "the run started over";
    EXPECT_EQ(session->close(), 0);
  }
}

}  // namespace
}  // namespace zaltrin::worker
