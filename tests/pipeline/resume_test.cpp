// A job whose transcript its current run has stored is not recognised again when that run is cut short
// (a kill, quitting, stop_queue, stop_current) and the job is taken up again, by the start-up repair,
// start_queue, a row's Start (start_job) or the selection's restart (start_jobs): the summary and the
// exports run after the stored transcript, which keeps the speaker names the user gave meanwhile. Again on
// a done job (start_job) is a fresh run, and a fresh run cut short before it stores its own transcript
// recognises again rather than take the older transcript for its own. A kill between a transcript's
// write and its index's leaves neither of the new run, so the search never lags behind the transcript;
// an index write that fails leaves the new transcript without chunks, never beside the old ones, and the
// next start indexes it.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <thread>

#include "commands/job_commands.h"
#include "commands/speaker_commands.h"
#include "models/catalog.h"
#include "pipeline/whisper_stand_in.h"
#include "search/index.h"
#include "search/index_backfill.h"
#include "search/search_commands.h"
#include "storage/settings/settings_store.h"
#include "summarize/llama_runner.h"
#include "support/audio_fixtures.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/processes.h"
#include "support/sql.h"
#include "util/log.h"
#include "worker/queue/job_state.h"
#include "worker/queue/queue_commands.h"
#include "worker/queue/worker_loop.h"
#include "worker/stages/pipeline.h"

namespace zaltrin::worker {
namespace {

namespace fs = std::filesystem;
namespace fake = test::fake;
using namespace std::chrono_literals;

constexpr const char* SUMMARY_ANSWER =
    R"({"headline":"Budget","summary":"They talked budget.","key_points":[],"people":[],"follow_ups":[]})";
constexpr int PAUSE_MS = 60'000;  // an engine held until the test stops or kills it

util::Json paused() {
  return fake::scenario({fake::sleep_ms(PAUSE_MS)});
}
util::Json llama_answers() {
  return fake::scenario({fake::out(SUMMARY_ANSWER)});
}

using test::eventually;

// Runs worker passes until the queue stops.
void run_queue(core::AppHandle& app) {
  WorkerOptions options;
  options.tick = 1ms;
  options.process_job = process_job;
  for (int i = 0; i < 20 && app.state().queue_running; ++i) run_worker_pass(app, options);
}

// The ways a stopped job is taken up again.
struct TakeUp {
  const char* name;
  std::function<core::CommandResult(core::AppHandle&, const std::string&)> start;
};
const TakeUp TAKE_UPS[] = {
    {"start_queue", [](core::AppHandle& app, const std::string&) { return start_queue(app); }},
    {"a row's Start (start_job)",
     [](core::AppHandle& app, const std::string& id) { return start_job(app, id); }},
    {"the selection's restart (start_jobs)",
     [](core::AppHandle& app, const std::string& id) { return start_jobs(app, {id}); }},
};

// The arguments of the recogniser's runs for the job's recording.
size_t recognised(const test::FakeEngine& whisper, const std::string& job_id) {
  size_t runs = 0;
  for (const auto& args : whisper.calls()) {
    if (std::ranges::any_of(
            args, [&](const std::string& arg) { return arg.find(job_id + ".wav") != std::string::npos; }))
      ++runs;
  }
  return runs;
}

// Under `data` and `resources`: the stand-in recogniser, diarizer and language model with their models,
// settings for a Whisper job with diarization, its summary and a plain-text export into `out`, and the
// queued job "job1" for a two-second recording, with the first summary preset.
struct Home {
  Home(const fs::path& data, const fs::path& resources, const fs::path& out) {
    whisper = test::install_fake_engine(resources / "whisper", "whisper-cli", whisper_writes());
    diarizer = test::install_fake_engine(
        resources / "sherpa", "sherpa-onnx-offline-speaker-diarization",
        fake::scenario({fake::out("0.000 -- 0.950 speaker_03"), fake::out("0.950 -- 2.000 speaker_07")}));
    test::write_file(resources / "sherpa-models" / "segmentation.onnx", "m");
    test::write_file(resources / "sherpa-models" / "embedding.onnx", "m");
    llama =
        test::install_fake_engine(resources / summarize::LLAMA_DIR, summarize::LLAMA_EXE, llama_answers());
    test::install_whisper_model(data);
    test::write_file(*models::llm_model_path(data, "qwen7b"), "gguf");
    recording = out.parent_path() / "rec.wav";
    test::write_wav_s16(recording, 16000, 1, std::vector<int16_t>(32000, 1000));
    output_dir = out;
  }

  // The settings and the job, on the data folder's database.
  void prepare(storage::Database& db, const fs::path& data) const {
    auto settings = storage::load_settings(db, data);
    settings.engine = "whisper";
    settings.gpu = false;
    settings.diarization = true;
    settings.diarization_speakers = 2;
    settings.parallel_diarization = false;
    settings.llm_model = "qwen7b";
    settings.summary_language = "en";
    settings.output_dir = output_dir.string();
    settings.filename_template = "{name}";
    settings.auto_export_formats = {"txt"};
    ASSERT_TRUE(storage::save_settings(db, settings).has_value());
    test::insert_job(db, {.id = "job1", .source_path = recording.string()});
    ASSERT_TRUE(db.execute("UPDATE jobs SET preset_id = 'preset-0' WHERE id = 'job1'").has_value());
  }

  std::string exported() const { return test::read_file(output_dir / "rec.txt"); }

  test::FakeEngine whisper{""};
  test::FakeEngine diarizer{""};
  test::FakeEngine llama{""};
  fs::path recording;
  fs::path output_dir;
};

// ---- in the process: the worker, stop_queue and stop_current ----------------------------------------

class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_setup();
    auto db = app.state().db.lock();
    ASSERT_NO_FATAL_FAILURE(home.prepare(**db, app.app_data_dir()));
  }

  void run_queue() { worker::run_queue(app); }

  // Starts the queue and, once the language model runs (the transcript is stored), names the first
  // speaker and stops the job with `stop` while the worker's pass is still running it. The language
  // model answers at its next run.
  void stop_during_summary(const std::function<void()>& stop) {
    home.llama.set_scenario(paused());
    const size_t summaries_before = home.llama.calls().size();
    ASSERT_TRUE(start_queue(app).has_value());
    auto pass = std::async(std::launch::async, [this] { run_queue(); });
    ASSERT_TRUE(eventually([&] { return home.llama.calls().size() > summaries_before; }));
    ASSERT_TRUE(commands::rename_speaker(app.state(), "job1", "speaker_00", "Анна").has_value());
    stop();
    ASSERT_EQ(pass.wait_for(test::PATIENCE), std::future_status::ready);
    home.llama.set_scenario(llama_answers());
  }

  // After stop_during_summary: `start` takes the job up, and it resumes after its stored transcript,
  // which keeps the name given meanwhile; nothing is recognised or measured again.
  void resumes(const std::function<core::CommandResult()>& start) {
    const size_t recognised = home.whisper.calls().size();
    const auto speed = test::query_text(app.state(),
                                        "SELECT rtf || '|' || samples FROM stage_metrics "
                                        "WHERE key LIKE 'asr:%'");
    app.clear_events();
    const size_t summarised = home.llama.calls().size();
    ASSERT_TRUE(start().has_value());
    run_queue();

    EXPECT_EQ(job().status, "done");
    EXPECT_EQ(home.llama.calls().size(), summarised + 1);
    EXPECT_EQ(job().progress, 1.0);
    EXPECT_EQ(home.whisper.calls().size(), recognised) << "recognised again";
    EXPECT_EQ(first_speaker(), "Анна");
    EXPECT_EQ(test::query_int(app.state(), "SELECT COUNT(*) FROM chunks WHERE speaker = 'Анна'"), 1);
    EXPECT_EQ(test::query_int(app.state(), "SELECT COUNT(*) FROM summaries WHERE job_id = 'job1'"), 1);
    EXPECT_NE(home.exported().find("Анна"), std::string::npos) << home.exported();
    EXPECT_EQ(test::query_text(app.state(),
                               "SELECT rtf || '|' || samples FROM stage_metrics "
                               "WHERE key LIKE 'asr:%'"),
              speed);

    // The resumed run shows the summary's share from its start, and no recognition stage.
    std::vector<double> progress;
    for (const auto& event : app.events()) {
      if (event.name != "job:updated" || event.payload["status"] != "running") continue;
      EXPECT_NE(event.payload["stage"], "decode");
      EXPECT_NE(event.payload["stage"], "transcribe");
      EXPECT_NE(event.payload["stage"], "diarize");
      progress.push_back(event.payload["progress"]);
    }
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[0], 0.0);  // the worker starts every run at 0
    EXPECT_EQ(progress[1], 0.85);
  }

  std::optional<std::string> first_speaker() {
    return test::query_text(app.state(),
                            "SELECT json_extract(segments_json, '$[0].speaker') FROM transcripts "
                            "WHERE job_id = 'job1'");
  }
  storage::Job job() { return **load_job_by_id(**app.state().db.lock(), "job1"); }

  test::FakeApp app;
  test::TempDir files;
  Home home{app.app_data_dir(), app.resource_dir(), files.path() / "out"};
};

// Each stop in the process, then each way of taking the job up: the run resumes after its transcript.
// Every round begins with start_job, on the new job and then as Again on the done one: a fresh run.
TEST_F(ResumeTest, AJobStoppedInItsSummaryResumesAfterItsTranscriptHoweverItIsTakenUp) {
  const struct {
    const char* name;
    std::function<void(core::AppHandle&)> stop;
    const char* status;
  } stops[] = {{"stop_queue", [](core::AppHandle& a) { (void)stop_queue(a); }, "queued"},
               {"a row's Stop (stop_current)", [](core::AppHandle& a) { (void)commands::stop_current(a); },
                "canceled"}};
  for (const auto& how : stops) {
    for (const auto& take_up : TAKE_UPS) {
      SCOPED_TRACE(std::string(how.name) + ", then " + take_up.name);
      ASSERT_TRUE(start_job(app, "job1").has_value());
      fs::remove(home.output_dir / "rec.txt");
      const size_t recognised = home.whisper.calls().size();
      ASSERT_NO_FATAL_FAILURE(stop_during_summary([&] { how.stop(app); }));
      EXPECT_EQ(job().status, how.status);
      EXPECT_EQ(home.whisper.calls().size(), recognised + 1);
      EXPECT_FALSE(fs::exists(home.output_dir / "rec.txt"));
      ASSERT_NO_FATAL_FAILURE(resumes([&] { return take_up.start(app, "job1"); }));
    }
  }
}

// The automatic export of an uninterrupted run writes the transcript as stored when it runs, with the
// speaker names given during the summary, as export_job would.
TEST_F(ResumeTest, TheExportOfAFullRunShowsTheSpeakerNamedDuringItsSummary) {
  home.llama.set_scenario(fake::scenario({fake::sleep_ms(PAUSE_MS)}));
  ASSERT_TRUE(start_queue(app).has_value());
  auto pass = std::async(std::launch::async, [this] { run_queue(); });
  ASSERT_TRUE(eventually([&] { return !home.llama.calls().empty(); }));
  ASSERT_TRUE(commands::rename_speaker(app.state(), "job1", "speaker_01", "Борис").has_value());
  // Ends the language model's pause as a failure: the summary is skipped and the export runs.
  ASSERT_EQ(::kill(home.llama.pids().front(), SIGKILL), 0);
  ASSERT_EQ(pass.wait_for(test::PATIENCE), std::future_status::ready);
  EXPECT_EQ(job().status, "done");
  EXPECT_NE(home.exported().find("Борис"), std::string::npos) << home.exported();
}

// Again on a done job runs it whole: recognised again, the names given before dropped with the old
// transcript. A fresh run stopped before it stores its transcript leaves the older one, which a row's
// Start does not take for the run's own: it recognises again.
TEST_F(ResumeTest, AgainRunsADoneJobWholeAndAFreshRunIsRecognisedUntilItStoresItsTranscript) {
  ASSERT_NO_FATAL_FAILURE(stop_during_summary([&] { (void)stop_queue(app); }));
  ASSERT_NO_FATAL_FAILURE(resumes([&] { return start_job(app, "job1"); }));
  ASSERT_EQ(home.whisper.calls().size(), 1u);

  ASSERT_TRUE(start_job(app, "job1").has_value());  // Again
  run_queue();
  EXPECT_EQ(job().status, "done");
  EXPECT_EQ(home.whisper.calls().size(), 2u);
  EXPECT_EQ(first_speaker(), "speaker_00");  // the new run's transcript
  EXPECT_EQ(home.exported().find("Анна"), std::string::npos) << home.exported();

  home.whisper.set_scenario(fake::runs({whisper_writes(), whisper_writes(), paused(), whisper_writes()}));
  ASSERT_TRUE(start_job(app, "job1").has_value());  // Again
  auto pass = std::async(std::launch::async, [this] { run_queue(); });
  ASSERT_TRUE(eventually([&] { return home.whisper.calls().size() == 3; }));
  (void)stop_queue(app);
  ASSERT_EQ(pass.wait_for(test::PATIENCE), std::future_status::ready);
  ASSERT_EQ(job().status, "queued");

  ASSERT_TRUE(start_job(app, "job1").has_value());  // the row's Start
  run_queue();
  EXPECT_EQ(job().status, "done");
  EXPECT_EQ(home.whisper.calls().size(), 4u);
}

// The selection's restart of a stopped job and a done one: the stopped job resumes, the done one runs
// whole, in the order given.
TEST_F(ResumeTest, TheSelectionsRestartResumesAStoppedJobAndRunsADoneOneWhole) {
  const fs::path second = files.path() / "second.wav";
  test::write_wav_s16(second, 16000, 1, std::vector<int16_t>(32000, 1000));
  test::insert_job(app.state(), {.id = "job2", .source_path = second.string()});
  ASSERT_TRUE(start_job(app, "job2").has_value());
  run_queue();
  ASSERT_EQ(test::job_status(app.state(), "job2"), "done");
  ASSERT_NO_FATAL_FAILURE(stop_during_summary([&] { (void)stop_queue(app); }));
  ASSERT_EQ(job().status, "queued");
  ASSERT_EQ(recognised(home.whisper, "job1"), 1u);
  ASSERT_EQ(recognised(home.whisper, "job2"), 1u);

  const size_t summarised = home.llama.calls().size();
  ASSERT_TRUE(start_jobs(app, {"job1", "job2"}).has_value());
  run_queue();
  EXPECT_EQ(job().status, "done");
  EXPECT_EQ(test::job_status(app.state(), "job2"), "done");
  EXPECT_EQ(recognised(home.whisper, "job1"), 1u);
  EXPECT_EQ(recognised(home.whisper, "job2"), 2u);
  EXPECT_EQ(home.llama.calls().size(), summarised + 1);
  EXPECT_EQ(first_speaker(), "Анна");
  EXPECT_NE(home.exported().find("Анна"), std::string::npos) << home.exported();
}

// A transcript stored before the mark existed (an older version's row) counts as no run's: the job
// runs in full, as before.
TEST_F(ResumeTest, AnOlderTranscriptWithoutTheMarkIsRecognisedAgain) {
  test::insert_transcript(app.state(), "job1",
                          R"([{"startMs":0,"endMs":900,"text":"Old.","speaker":"Анна"}])");
  ASSERT_EQ(test::query_int(app.state(), "SELECT from_current_run FROM transcripts"), 0);
  ASSERT_TRUE(start_queue(app).has_value());
  run_queue();
  EXPECT_EQ(job().status, "done");
  EXPECT_EQ(home.whisper.calls().size(), 1u);
  EXPECT_EQ(first_speaker(), "speaker_00");
}

// ---- a kill -9 of the headless driver, and quitting it ------------------------------------------------

class ResumeHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data);
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    ASSERT_NO_FATAL_FAILURE(home.prepare(*db, data));
  }

  std::unique_ptr<test::HeadlessSession> start() {
    auto session = std::make_unique<test::HeadlessSession>(
        root.path(), std::vector<std::string>{}, std::vector<std::string>{"--resources", resources.string()});
    EXPECT_TRUE(session->ready());
    return session;
  }

  // Kills the driver; the engine it runs ends with it.
  static void kill_driver(std::unique_ptr<test::HeadlessSession>& session, const test::FakeEngine& engine) {
    ASSERT_EQ(::kill(session->pid(), SIGKILL), 0);
    session.reset();
    for (const int pid : engine.pids()) EXPECT_TRUE(test::becomes_gone(pid)) << "engine " << pid << " left";
  }

  // Quits the driver by its exit path, as the window's quit does.
  static void quit_driver(std::unique_ptr<test::HeadlessSession>& session, const test::FakeEngine& engine) {
    EXPECT_EQ(session->close(), 0);
    session.reset();
    for (const int pid : engine.pids()) EXPECT_TRUE(test::becomes_gone(pid)) << "engine " << pid << " left";
  }

  static util::Json job_of(test::HeadlessSession& session) {
    return session.call("list_jobs")["ok"]["jobs"][0];
  }

  // `cmd` with `args`, then the job's status once the queue has stopped.
  static std::string run_queue(test::HeadlessSession& session, const std::string& cmd = "start_queue",
                               const util::Json& args = util::Json::object()) {
    EXPECT_TRUE(session.call(cmd, args).contains("ok"));
    EXPECT_TRUE(eventually([&] { return session.call("list_jobs")["ok"]["state"] == "idle"; }));
    return job_of(session)["status"];
  }

  test::TempDir root;
  fs::path resources = root.path() / "resources";
  fs::path data = root.path() / "data" / "ru.zaltrin.desktop";
  Home home{data, resources, root.path() / "out"};
};

// The driver killed or quit while the summary runs, a speaker named before; at the next start the job is
// taken up by start_queue or by its row's Start, and resumes after its transcript. Every round begins
// with start_job: on the new job, then as Again on the done one, a fresh run.
TEST_F(ResumeHeadless, AKillOrQuittingDuringTheSummaryResumesAfterTheTranscriptAtTheNextStart) {
  using End = void (*)(std::unique_ptr<test::HeadlessSession>&, const test::FakeEngine&);
  const struct {
    const char* name;
    End end;
    const char* take_up;
  } rounds[] = {{"kill", kill_driver, "start_queue"},
                {"kill", kill_driver, "start_job"},
                {"quit", quit_driver, "start_job"}};
  size_t recognised = 0;
  for (const auto& round : rounds) {
    SCOPED_TRACE(std::string(round.name) + ", then " + round.take_up);
    fs::remove(home.output_dir / "rec.txt");
    home.llama.set_scenario(paused());
    {
      auto session = start();
      const auto started = session->call("start_job", {{"id", "job1"}});
      EXPECT_TRUE(started.contains("ok")) << started.dump();
      ASSERT_TRUE(eventually([&] { return home.llama.pids().size() == 2 * recognised + 1; }));
      const auto renamed =
          session->call("rename_speaker", {{"id", "job1"}, {"from", "speaker_00"}, {"to", "Анна"}});
      ASSERT_TRUE(renamed.contains("ok")) << renamed.dump();
      round.end(session, home.llama);
    }
    ++recognised;
    ASSERT_EQ(home.whisper.calls().size(), recognised);
    home.llama.set_scenario(llama_answers());

    auto session = start();
    EXPECT_EQ(job_of(*session)["status"], "queued");
    const util::Json args =
        round.take_up == std::string("start_job") ? util::Json{{"id", "job1"}} : util::Json::object();
    EXPECT_EQ(run_queue(*session, round.take_up, args), "done");
    EXPECT_EQ(home.whisper.calls().size(), recognised) << "recognised again";
    EXPECT_EQ(home.llama.calls().size(), 2 * recognised);
    const auto detail = session->call("job_detail", {{"id", "job1"}})["ok"];
    EXPECT_EQ(detail["segments"][0]["speaker"], "Анна") << detail.dump();
    EXPECT_EQ(session->call("job_summary", {{"id", "job1"}})["ok"]["headline"], "Budget");
    EXPECT_NE(home.exported().find("Анна"), std::string::npos) << home.exported();
    EXPECT_EQ(session->close(), 0);
  }
}

TEST_F(ResumeHeadless, AKillDuringAFreshRunsRecognitionRecognisesAgainAtTheNextStart) {
  home.whisper.set_scenario(fake::runs({whisper_writes(), paused(), whisper_writes()}));
  {
    auto session = start();
    ASSERT_EQ(run_queue(*session), "done");
    ASSERT_TRUE(session->call("start_job", {{"id", "job1"}}).contains("ok"));
    ASSERT_TRUE(eventually([&] { return home.whisper.pids().size() == 2; }));
    kill_driver(session, home.whisper);
  }
  auto session = start();
  EXPECT_EQ(job_of(*session)["status"], "queued");
  EXPECT_EQ(run_queue(*session), "done");
  EXPECT_EQ(home.whisper.calls().size(), 3u);
  EXPECT_EQ(session->close(), 0);
}

// ---- a kill between a transcript's write and its index's ------------------------------------------------

constexpr const char* NEW_RESULT = R"({"result": {"language": "en"}, "transcription": [)"
                                   R"({"offsets": {"from": 0, "to": 900}, "text": " Quarterly forecast."},)"
                                   R"({"offsets": {"from": 1000, "to": 1900}, "text": " Revenue grows."}]})";

// Ends the process where it stands, as a kill -9 does.
void killed(std::string_view) {
  ::raise(SIGKILL);
}

size_t hits(core::AppHandle& app, std::string_view words) {
  auto found = search::search_archive(app, words, {});
  EXPECT_TRUE(found.has_value()) << found.error();
  return found ? (*found)["hits"].size() : 0;
}

// A done job run again by Again, the process killed once the new transcript is written and before its
// index is; started again on the same data folder (the start-up repair, the back-fill, the queue): the
// job's transcript and the search both hold the new text, and the old text is found no more.
TEST(KillBetweenTranscriptAndIndex, TheSearchFindsTheNewTextAfterTheRestart) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child works on this test's data folder
  test::FakeApp app;
  test::TempDir files;
  Home home{app.app_data_dir(), app.resource_dir(), files.path() / "out"};
  home.whisper.set_scenario(whisper_writes(NEW_RESULT));
  const fs::path db_path = app.app_data_dir() / storage::DB_FILE_NAME;
  {
    // The job as its first run left it: done, its transcript stored (and indexed below).
    fs::create_directories(app.app_data_dir());
    auto db = storage::open_db(db_path);
    ASSERT_TRUE(db.has_value());
    ASSERT_NO_FATAL_FAILURE(home.prepare(*db, app.app_data_dir()));
    ASSERT_TRUE(
        db->execute("UPDATE jobs SET status = 'done', progress = 1, finished_at = 2 WHERE id = 'job1'")
            .has_value());
    ASSERT_TRUE(save_transcript(*db, "job1", "en", {{0, 900, "Hello there.", std::nullopt}}).has_value());
  }
  search::backfill_search_index(app, db_path);  // as at that run's start: the index and its version

  EXPECT_EXIT(
      {
        app.run_setup();
        search::set_transcript_stored_hook_for_test(killed);
        (void)start_job(app, "job1");
        run_queue(app);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ASSERT_EQ(home.whisper.calls().size(), 1u);

  app.run_setup();
  search::backfill_search_index(app, db_path);
  ASSERT_TRUE(start_queue(app).has_value());
  run_queue(app);
  EXPECT_EQ(test::job_status(app.state(), "job1"), "done");
  EXPECT_NE(test::query_text(app.state(), "SELECT segments_json FROM transcripts")->find("forecast"),
            std::string::npos);
  EXPECT_EQ(hits(app, "forecast"), 1u);
  EXPECT_EQ(hits(app, "hello"), 0u);
}

// ---- an index write that fails -------------------------------------------------------------------------

const util::Json NO_FILTER = {{"from", nullptr},      {"to", nullptr},       {"speaker", nullptr},
                              {"folder", nullptr},    {"language", nullptr}, {"status", nullptr},
                              {"noteColor", nullptr}, {"showAll", false}};

// The number of chunks the driver's archive word search finds.
int64_t found(test::HeadlessSession& session, const std::string& words) {
  const auto answer = session.call("search_archive", {{"query", words}, {"filter", NO_FILTER}});
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"]["total"].get<int64_t>() : -1;
}

// Again on a done job while the database refuses every new chunk (a trigger): the run stores its new
// transcript and ends done, the worker logs the refusal, and the search finds neither the old text nor the
// new one and counts the job as not indexed. At the next start, the refusal gone, the back-fill indexes the
// job: the search finds the new text and not the old.
TEST_F(ResumeHeadless, ATranscriptWhoseIndexFailedIsFoundByItsNewTextAfterTheNextStart) {
  {
    auto session = start();
    ASSERT_EQ(run_queue(*session), "done");
    EXPECT_EQ(found(*session, "hello"), 1);
    EXPECT_EQ(session->close(), 0);
  }
  const auto exec = [&](const char* sql) {
    auto db = storage::open_db(data / storage::DB_FILE_NAME);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec(sql).has_value()) << sql;
  };
  exec("CREATE TRIGGER refuse BEFORE INSERT ON chunks BEGIN SELECT RAISE(ABORT, 'chunks refused'); END");
  home.whisper.set_scenario(whisper_writes(NEW_RESULT));
  {
    auto session = start();
    ASSERT_EQ(run_queue(*session, "start_job", {{"id", "job1"}}), "done");
    EXPECT_EQ(session->call("job_detail", {{"id", "job1"}})["ok"]["segments"][0]["text"],
              "Quarterly forecast.");
    EXPECT_EQ(found(*session, "hello"), 0);
    EXPECT_EQ(found(*session, "forecast"), 0);
    EXPECT_EQ(session->call("search_status")["ok"].dump(), R"({"indexed":0,"total":1,"indexing":false})");
    EXPECT_EQ(session->close(), 0);
  }
  EXPECT_NE(test::read_file(data / "logs" / util::LOG_FILE_NAME)
                .find("[search][WARN] cannot index job1: chunks refused"),
            std::string::npos);

  exec("DROP TRIGGER refuse");
  auto session = start();
  ASSERT_TRUE(session->wait_event("search:index", 2));
  EXPECT_EQ(session->events("search:index").back().dump(), R"({"indexed":1,"total":1,"indexing":false})");
  EXPECT_EQ(found(*session, "forecast"), 1);
  EXPECT_EQ(found(*session, "hello"), 0);
  EXPECT_EQ(session->call("search_status")["ok"].dump(), R"({"indexed":1,"total":1,"indexing":false})");
  EXPECT_EQ(session->close(), 0);
}

}  // namespace
}  // namespace zaltrin::worker
