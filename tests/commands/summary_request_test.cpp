#include "commands/summary_request.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <thread>

#include "commands/text_commands.h"
#include "models/catalog.h"
#include "storage/settings/settings_store.h"
#include "summarize/llama_runner.h"
#include "summarize/prompts.h"
#include "summarize/summary.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/log_capture.h"
#include "support/sql.h"

namespace zaltrin::commands {
namespace {

using namespace std::chrono_literals;
namespace fake = test::fake;

constexpr const char* SUMMARY_ANSWER =
    R"({"headline":"Бюджет","summary":"Обсудили бюджет.","key_points":["k1"],"people":[],"follow_ups":[]})";
constexpr const char* SEGMENTS = R"([{"startMs":0,"endMs":900,"text":"Обсудим бюджет.","speaker":null}])";

using test::eventually;

class SummaryRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_setup();
    auto model = models::llm_model_path(app.app_data_dir(), "qwen7b");
    test::write_file(*model, "gguf");
    llama = test::install_fake_engine(app.resource_dir() / summarize::LLAMA_DIR, summarize::LLAMA_EXE,
                                      fake::scenario({fake::out(SUMMARY_ANSWER)}));
    change_settings([](storage::Settings& s) {
      s.llm_model = "qwen7b";
      s.gpu = false;
    });
    test::insert_job(app.state(), {.id = "job1", .status = "done", .progress = 1.0, .finished_at = 1234});
    test::insert_transcript(app.state(), "job1", SEGMENTS);
  }

  void change_settings(const std::function<void(storage::Settings&)>& change) {
    auto db = app.state().db.lock();
    auto settings = storage::load_settings(**db, app.app_data_dir());
    change(settings);
    ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
  }

  core::CommandResult request(const std::string& instruction = "") {
    return summarize_job(app, "job1", instruction);
  }

  // status|progress|stage|finished_at of the job.
  // status|<progress>|stage|finished_at of the job, with `progress` an SQL expression of the column.
  std::string job_row(std::string_view progress) {
    return test::query_text(app.state(),
                            fmt::format("SELECT status || '|' || {} || '|' || COALESCE(stage, '-') || "
                                        "'|' || COALESCE(finished_at, '-') FROM jobs WHERE id = 'job1'",
                                        progress))
        .value_or("");
  }

  std::string row() { return job_row("progress"); }

  // The row after a failed summary run: the job keeps what the run reached, which a slow machine may
  // have moved past the summary's start (0.85) before the failure; "1" when it lies in [0.85, 1).
  std::string row_after_failed_run() { return job_row("(progress >= 0.85 AND progress < 1)"); }

  int64_t summaries() { return *test::query_int(app.state(), "SELECT count(*) FROM summaries"); }

  bool nothing_pending() {
    return app.state().active_summaries == 0 && (*app.state().pending_summaries.lock())->empty();
  }

  test::FakeApp app;
  test::FakeEngine llama{""};
};

TEST_F(SummaryRequestTest, ADoneJobGetsItsSummaryAndKeepsItsFinishTime) {
  change_settings([](storage::Settings& s) { s.summary_language = "auto"; });
  auto answer = request("Только решения");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["headline"], "Бюджет");
  EXPECT_EQ((*answer)["key_points"], util::Json::parse(R"(["k1"])"));
  EXPECT_EQ(row(), "done|1.0|-|1234");
  EXPECT_EQ(test::query_text(app.state(), "SELECT model FROM summaries WHERE job_id = 'job1'"), "qwen7b");
  EXPECT_TRUE(nothing_pending());
  EXPECT_GE(app.count("queue:changed"), 2u);
  EXPECT_EQ(app.event_names().back(), "queue:changed");

  // The instruction and the transcript's language (summary language "auto") reach the prompt.
  const auto args = llama.calls().at(0);
  const std::string& prompt = args.at(3);
  EXPECT_NE(prompt.find("Только решения"), std::string::npos);
  EXPECT_NE(prompt.find(summarize::language_line("en")), std::string::npos);
}

// A summary is stored with the job's mark of the changes to the text it read: one made before a change,
// or while a change was made, shows as made before it; one made after, as current.
TEST_F(SummaryRequestTest, ASummaryKnowsWhetherTheTextChangedSinceItWasRead) {
  const auto before_edit = [&] { return *summarize::summary_before_edit(**app.state().db.lock(), "job1"); };
  const auto edit = [&](const char* from, const char* to) {
    ASSERT_TRUE(edit_segments(app.state(), "job1", {{0, from, to}}).has_value());
  };
  ASSERT_TRUE(request().has_value());
  EXPECT_FALSE(before_edit());
  edit("Обсудим бюджет.", "Обсудим смету.");
  EXPECT_TRUE(before_edit());
  ASSERT_TRUE(request().has_value());
  EXPECT_FALSE(before_edit());

  llama.set_scenario(fake::scenario({fake::sleep_ms(2000), fake::out(SUMMARY_ANSWER)}));
  auto answer = std::async(std::launch::async, [&] { return request(); });
  ASSERT_TRUE(eventually([&] { return llama.calls().size() == 3; }));  // it has read the text
  edit("Обсудим смету.", "Обсудим план.");
  ASSERT_TRUE(answer.get().has_value());
  EXPECT_TRUE(before_edit());
}

TEST_F(SummaryRequestTest, MissingPiecesAnswerAtOnceAndChangeNothing) {
  const auto model = *models::llm_model_path(app.app_data_dir(), "qwen7b");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> restore;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no transcript", [&] { (void)(*app.state().db.lock())->execute("DELETE FROM transcripts"); },
       [&] { test::insert_transcript(app.state(), "job1", SEGMENTS); }, "transcript not found"},
      {"no model file", [&] { std::filesystem::remove(model); }, [&] { test::write_file(model, "gguf"); },
       "model_missing"},
      {"no program", [&] { std::filesystem::remove(llama.program()); }, [] {}, "engine_missing"},
  };
  for (const auto& c : cases) {
    c.arrange();
    app.clear_events();
    auto answer = request();
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    EXPECT_EQ(row(), "done|1.0|-|1234") << c.name;
    EXPECT_EQ(summaries(), 0) << c.name;
    EXPECT_TRUE(nothing_pending()) << c.name;
    EXPECT_TRUE(app.events().empty()) << c.name;
    c.restore();
  }
}

TEST_F(SummaryRequestTest, AGpuFailureRunsOnceMoreOnTheCpuButAStopDoesNot) {
  auto vulkan =
      test::install_fake_engine(app.resource_dir() / summarize::LLAMA_VULKAN_DIR, summarize::LLAMA_EXE,
                                fake::scenario({fake::out("no json at all")}));
  change_settings([](storage::Settings& s) { s.gpu = true; });
  auto answer = request();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_EQ(vulkan.calls().size(), 1u);
  ASSERT_EQ(llama.calls().size(), 1u);
  const auto gpu_args = vulkan.calls().at(0);
  EXPECT_EQ(*(std::find(gpu_args.begin(), gpu_args.end(), "-ngl") + 1), "auto");
  const auto cpu_args = llama.calls().at(0);
  EXPECT_EQ(*(std::find(cpu_args.begin(), cpu_args.end(), "-ngl") + 1), "0");

  // A stop during the GPU run ends the request as canceled: no CPU run, no summary, the job done.
  (void)(*app.state().db.lock())->execute("DELETE FROM summaries");
  vulkan.set_scenario(fake::scenario({fake::sleep_ms(30000)}));
  auto running = std::async(std::launch::async, [&] { return request(); });
  ASSERT_TRUE(eventually([&] { return vulkan.calls().size() == 2; }));
  app.state().stop_requested = true;
  ASSERT_EQ(running.wait_for(test::PATIENCE), std::future_status::ready);
  auto stopped = running.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "canceled");
  EXPECT_EQ(llama.calls().size(), 1u);
  EXPECT_EQ(summaries(), 0);
  EXPECT_EQ(row_after_failed_run(), "done|1|-|1234");
}

TEST_F(SummaryRequestTest, AWaitingRequestCanBeWithdrawn) {
  auto engine = app.state().engine_lock.lock_ignoring_poison();  // a job is being processed
  app.clear_events();
  auto waiting = std::async(std::launch::async, [&] { return request(); });
  ASSERT_TRUE(eventually([&] { return !(*app.state().pending_summaries.lock())->empty(); }));
  EXPECT_EQ(app.state().active_summaries, 1u);
  EXPECT_EQ(*cancel_pending_summary(app, "other"), nullptr);
  EXPECT_EQ(*cancel_pending_summary(app, "job1"), nullptr);
  ASSERT_EQ(waiting.wait_for(test::PATIENCE), std::future_status::ready);
  auto answer = waiting.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "canceled");
  EXPECT_TRUE(nothing_pending());
  EXPECT_EQ(row(), "done|1.0|-|1234");
  EXPECT_TRUE(llama.calls().empty());
  EXPECT_EQ(app.event_names(), std::vector<std::string>{"queue:changed"});
}

TEST_F(SummaryRequestTest, AStopGivenWhileNothingRanDoesNotCancelALaterRequest) {
  app.state().stop_requested = true;  // stop_current with no job running
  auto answer = request();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(summaries(), 1);
  EXPECT_EQ(row(), "done|1.0|-|1234");
}

TEST_F(SummaryRequestTest, AQueuedJobStaysQueued) {
  (void)(*app.state().db.lock())
      ->execute("UPDATE jobs SET status = 'queued', progress = 0, finished_at = NULL");
  auto answer = request();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(summaries(), 1);
  EXPECT_EQ(row(), "queued|0.0|-|-");
}

TEST_F(SummaryRequestTest, AFailedJobEndsDoneAndAFailedSummaryKeepsItsProgress) {
  (void)(*app.state().db.lock())->execute("UPDATE jobs SET status = 'failed', progress = 0.3");
  llama.set_scenario(fake::scenario({fake::out("nothing readable")}));
  auto answer = request();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "bad_output");
  EXPECT_EQ(row_after_failed_run(), "done|1|-|1234");
  EXPECT_EQ(summaries(), 0);
}

// A summary that was made but could not be stored is a failure, in the answer and in the log; the job
// keeps its finish time and the progress of the run, as after any failed summary.
TEST_F(SummaryRequestTest, ASummaryThatCannotBeStoredIsAFailure) {
  ASSERT_TRUE((*app.state().db.lock())
                  ->execute("CREATE TRIGGER refuse_summaries BEFORE INSERT ON summaries "
                            "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                  .has_value());
  test::LogCapture log("summary");
  auto answer = request();
  ASSERT_FALSE(answer.has_value()) << answer->dump();
  EXPECT_EQ(answer.error(), "summary not stored: database or disk is full");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"WARN job job1: summary not stored: database or disk is full"});
  EXPECT_EQ(summaries(), 0);
  EXPECT_EQ(row_after_failed_run(), "done|1|-|1234");
  EXPECT_TRUE(nothing_pending());
  EXPECT_EQ(llama.calls().size(), 1u);
}

// A home for the headless driver: the stand-in llama with its scenario, the smaller language model and a
// done job "j" (finished at 77) with the transcript `segments`.
struct HeadlessHome {
  HeadlessHome(const util::Json& llama_scenario, const std::string& segments)
      : llama(test::install_fake_engine(resources / summarize::LLAMA_DIR, summarize::LLAMA_EXE,
                                        llama_scenario)) {
    test::write_file(*models::llm_model_path(data, "qwen17b"), "gguf");
    auto db = database();
    test::insert_job(db, {.id = "j", .status = "done", .progress = 1.0, .finished_at = 77});
    EXPECT_TRUE(db.execute("INSERT INTO transcripts (job_id, language, segments_json, created_at) "
                           "VALUES ('j', 'ru', ?1, 1)",
                           segments)
                    .has_value());
  }
  storage::Database database() const {
    std::filesystem::create_directories(data);
    return storage::open_db(data / "zlt.db").value();
  }
  const std::filesystem::path& path() const { return root.path(); }
  std::vector<std::string> args() const { return {"--resources", resources.string()}; }

  test::TempDir root;
  std::filesystem::path resources = root.path() / "resources";
  std::filesystem::path data = root.path() / "data" / "ru.zaltrin.desktop";
  test::FakeEngine llama;
};

// A transcript with one speaker, whom the sessions below name "Анна" before the summary.
constexpr const char* SPOKEN =
    R"([{"startMs":0,"endMs":900,"text":"Обсудим бюджет.","speaker":"speaker_00"}])";

// Starts the driver, names the speaker, asks for a summary of "j" and waits until the stand-in llama
// runs (the job shows as running); then kills the driver and the stand-in, or closes the driver's input.
void end_during_summary(HeadlessHome& home, bool killed) {
  test::HeadlessSession session(home.path(), {}, home.args());
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(
      session.call("rename_speaker", {{"id", "j"}, {"from", "speaker_00"}, {"to", "Анна"}}).contains("ok"));
  session.send("summarize_job", {{"id", "j"}, {"instruction", ""}});
  ASSERT_TRUE(eventually([&] { return !home.llama.pids().empty(); }));
  if (killed) {
    ::kill(session.pid(), SIGKILL);
    EXPECT_EQ(session.close(), -1);
    ::kill(home.llama.pids().front(), SIGKILL);
  } else {
    EXPECT_EQ(session.close(), 0);
  }
}

TEST(SummaryRequestHeadless, TheDriverAnswersTheSummaryAndStoresIt) {
  HeadlessHome home(fake::scenario({fake::out(SUMMARY_ANSWER)}), SEGMENTS);
  test::HeadlessSession session(home.path(), {}, home.args());
  ASSERT_TRUE(session.ready());
  // Paragraph mode (the smaller model): the answer is the retelling, whatever it looks like.
  auto reply = session.call("summarize_job", {{"id", "j"}, {"instruction", ""}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["summary"], SUMMARY_ANSWER);
  EXPECT_EQ(session.call("cancel_pending_summary", {{"id", "j"}})["ok"], nullptr);
  EXPECT_GE(session.events("queue:changed").size(), 2u);
  EXPECT_EQ(session.close(), 0);

  auto db = home.database();
  EXPECT_EQ(test::query_text(db, "SELECT model FROM summaries WHERE job_id = 'j'"), "qwen17b");
  EXPECT_EQ(test::query_text(db, "SELECT status || '|' || progress || '|' || finished_at FROM jobs"),
            "done|1.0|77");
}

// A summary on request cut short by the end of the process, killed or leaving normally while the model
// runs, leaves the job done at the next start: its transcript as the user edited it and its summary are
// kept (the transcript is not made again). A job cut short inside its own processing is queued again.
TEST(SummaryRequestHeadless, AJobSummarisedOnRequestIsStillDoneAfterTheProcessEnds) {
  constexpr const char* EARLIER =
      R"({"headline":"Раньше","summary":"s","key_points":[],"people":[],"follow_ups":[]})";
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "end of input");
    HeadlessHome home(fake::scenario({fake::sleep_ms(killed ? 60'000 : 1'000), fake::out(SUMMARY_ANSWER)}),
                      SPOKEN);
    ASSERT_TRUE(
        home.database()
            .execute("INSERT INTO summaries (job_id, model, json, created_at) VALUES ('j', 'qwen17b', ?1, 1)",
                     std::string(EARLIER))
            .has_value());
    ASSERT_NO_FATAL_FAILURE(end_during_summary(home, killed));
    {
      // The worker's own run of another job was at its summary stage when the process ended.
      auto db = home.database();
      test::insert_job(db, {.id = "first", .status = "running", .created_at = 2});
      ASSERT_TRUE(
          db.exec("UPDATE jobs SET stage = 'summarize', progress = 0.9 WHERE id = 'first';"
                  "INSERT INTO transcripts (job_id, segments_json, created_at) VALUES ('first', '[]', 2)")
              .has_value());
    }
    test::HeadlessSession again(home.path(), {}, home.args());
    ASSERT_TRUE(again.ready());
    const util::Json jobs = again.call("list_jobs")["ok"]["jobs"];
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]["status"], "done");
    EXPECT_EQ(jobs[0]["progress"], 1.0);
    EXPECT_EQ(jobs[0]["stage"], nullptr);
    EXPECT_EQ(jobs[0]["finishedAt"], 77);
    EXPECT_EQ(jobs[1]["id"], "first");
    EXPECT_EQ(jobs[1]["status"], "queued");
    const util::Json detail = again.call("job_detail", {{"id", "j"}})["ok"];
    EXPECT_EQ(detail["segments"][0]["speaker"], "Анна") << detail.dump();
    const util::Json summary = again.call("job_summary", {{"id", "j"}})["ok"];
    if (killed) {
      EXPECT_EQ(summary["headline"], "Раньше") << summary.dump();
    } else {
      EXPECT_EQ(summary["summary"], SUMMARY_ANSWER) << summary.dump();  // the driver waited for it
    }
    EXPECT_EQ(again.close(), 0);
  }
}

// A summary on request marks the row with its state before, so that a process killed during the summary
// leaves the job as it was at the next start: a canceled job with a transcript stays canceled, and a job
// that an earlier summary on request made done (no finish time) stays done. Neither is queued to be
// transcribed again over the speaker names the user gave.
TEST(SummaryRequestHeadless, AKilledSummaryPutsTheJobBackAsItWas) {
  const struct {
    const char* status;
    double progress;
  } states[] = {{"canceled", 0.5}, {"done", 1.0}};
  for (const auto& before : states) {
    SCOPED_TRACE(before.status);
    HeadlessHome home(fake::scenario({fake::sleep_ms(60'000), fake::out(SUMMARY_ANSWER)}), SPOKEN);
    ASSERT_TRUE(home.database()
                    .execute("UPDATE jobs SET status = ?1, progress = ?2, finished_at = NULL", before.status,
                             before.progress)
                    .has_value());
    ASSERT_NO_FATAL_FAILURE(end_during_summary(home, true));
    test::HeadlessSession again(home.path(), {}, home.args());
    ASSERT_TRUE(again.ready());
    const util::Json jobs = again.call("list_jobs")["ok"]["jobs"];
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["status"], before.status);
    EXPECT_EQ(jobs[0]["progress"], before.progress);
    EXPECT_EQ(jobs[0]["stage"], nullptr);
    EXPECT_EQ(jobs[0]["finishedAt"], nullptr);
    EXPECT_EQ(again.call("job_detail", {{"id", "j"}})["ok"]["segments"][0]["speaker"], "Анна");
    EXPECT_EQ(again.close(), 0);
    auto db = home.database();
    EXPECT_EQ(test::query_int(db, "SELECT COUNT(*) FROM jobs WHERE summary_status_before IS NULL"), 1);
  }
}

}  // namespace
}  // namespace zaltrin::commands
