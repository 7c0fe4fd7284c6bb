#include "worker/stages/summary_stage.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "models/catalog.h"
#include "storage/settings/settings_store.h"
#include "summarize/llama_runner.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/fake_nvidia_smi.h"
#include "support/jobs.h"
#include "support/sql.h"
#include "util/log.h"
#include "worker/queue/job_state.h"
#include "worker/queue/worker_loop.h"
#include "worker/stages/pipeline.h"

namespace zaltrin::worker {
namespace {

namespace fs = std::filesystem;
namespace fake = test::fake;
using namespace std::chrono_literals;

constexpr const char* SUMMARY_ANSWER =
    R"({"headline":"Бюджет","summary":"Обсудили бюджет.","key_points":["k1"],"people":[],"follow_ups":[]})";

TEST(SummaryRuntimeLabel, FreeMemoryAgainstTheModelsNeed) {
  struct Case {
    bool gpu_program;
    std::optional<uint64_t> free_mb;
    const char* label;
  };
  // The need is 2200 MB. Free memory of 2456, which is 256 above it, still runs wholly on the GPU,
  // and 2455 is split. The split holds down to 700, and 699 leaves the CPU. Unknown free memory
  // counts as enough, while without a GPU program 9000 MB free changes nothing.
  for (const Case& c : {Case{false, 9000, "CPU"}, Case{true, std::nullopt, "Vulkan"},
                        Case{true, 2456, "Vulkan"}, Case{true, 2455, "GPU+CPU"}, Case{true, 2000, "GPU+CPU"},
                        Case{true, 700, "GPU+CPU"}, Case{true, 699, "CPU"}, Case{true, 600, "CPU"}}) {
    EXPECT_EQ(summary_runtime_label(c.gpu_program, c.free_mb, 2200), c.label) << c.free_mb.value_or(0);
  }
}

class SummaryStageTest : public ::testing::Test {
 protected:
  // The order matters: the database has to be set up before settings and job are written, and the
  // job row must exist before set_preset, whose UPDATE would otherwise match nothing.
  void SetUp() override {
    app.run_setup();
    test::write_file(*models::llm_model_path(app.app_data_dir(), "qwen7b"), "gguf");
    llama = test::install_fake_engine(app.resource_dir() / summarize::LLAMA_DIR, summarize::LLAMA_EXE,
                                      fake::scenario({fake::out(SUMMARY_ANSWER)}));
    // With both languages on "auto", the language passed to run_stages decides the prompt. The
    // empty format list keeps exports out of tests that don't ask for them.
    change_settings([this](storage::Settings& s) {
      s.llm_model = "qwen7b";
      s.gpu = false;
      s.summary_language = "auto";
      s.language = "auto";
      s.output_dir = (files / "out").string();
      s.auto_export_formats = {};
    });
    test::insert_job(app.state(), {.id = "job1", .status = "running"});
    set_preset("preset-0");
    util::init_logging(logs.path(), false);
  }
  // Runs before the fixture's members are destroyed, so logging ends while its temporary folder
  // still exists.
  void TearDown() override { util::shutdown_logging(); }

  // Saves the change and also keeps it in `settings`, the copy run_stages passes on. The database
  // stays locked while `change` runs, so the callback must not lock it itself.
  void change_settings(const std::function<void(storage::Settings&)>& change) {
    auto db = app.state().db.lock();
    settings = storage::load_settings(**db, app.app_data_dir());
    change(settings);
    ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
  }

  // An empty id is stored as NULL, a job without a preset.
  void set_preset(std::optional<std::string> id) {
    (void)(*app.state().db.lock())->execute("UPDATE jobs SET preset_id = ?1 WHERE id = 'job1'", id);
  }

  // Reads the row again at each call, so a preset set since the last run counts. The lock is a
  // temporary that ends with that statement, before the stage needs the database.
  JobOutcome run_stages(const std::optional<std::string>& language = "en") {
    job = **load_job_by_id(**app.state().db.lock(), "job1");
    return run_summary_and_exports({app, app.state(), job, settings, {}, segments, language, std::nullopt});
  }

  int64_t summaries() { return *test::query_int(app.state(), "SELECT count(*) FROM summaries"); }
  std::string log_text() { return test::read_file(logs / "Zaltrin.log"); }
  // Searches the whole log since SetUp, so after a second run in one test a line from the first
  // still matches.
  bool logged(const std::string& line) { return log_text().find(line) != std::string::npos; }

  test::FakeApp app;
  test::TempDir files;
  test::TempDir logs;
  test::FakeEngine llama{""};
  storage::Settings settings;
  storage::Job job;
  // The text is Russian while run_stages passes "en" by default, which shows that the prompt
  // follows the given language and not the words.
  std::vector<storage::Segment> segments = {{0, 900, "Обсудим бюджет.", "speaker_00"},
                                            {1000, 1900, "Да.", "speaker_01"}};
};

TEST_F(SummaryStageTest, AJobWithAPresetGetsItsSummaryWithProgressFromEightyFivePercent) {
  auto outcome = run_stages();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(*outcome, JobEnd::Completed);
  EXPECT_EQ(test::query_text(app.state(), "SELECT model FROM summaries WHERE job_id = 'job1'"), "qwen7b");
  EXPECT_EQ(test::query_text(app.state(), "SELECT stage FROM jobs WHERE id = 'job1'"), "summarize");

  std::vector<double> progress;
  for (const auto& event : app.events()) {
    if (event.name == "job:updated" && event.payload["stage"] == "summarize")
      progress.push_back(event.payload["progress"]);
  }
  // Stops here if there were no events, since front() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0.85);
  for (double p : progress) EXPECT_TRUE(p >= 0.85 && p <= 1.0) << p;

  // The recogniser's language picks the English prompt; the instruction is the preset's.
  const std::string prompt = llama.calls().at(0).at(3);
  EXPECT_NE(prompt.find("in English"), std::string::npos);
  // The text ends at "free=" because this test does not fix the amount of free memory.
  EXPECT_TRUE(logged("[summary][INFO] job job1: model=qwen7b, backend=CPU, free="));
  EXPECT_TRUE(logged("need=5300 MB"));
  EXPECT_TRUE(logged("[summary][INFO] job job1: took "));
}

TEST_F(SummaryStageTest, NoPresetOrAPresetThatIsGoneMakesNoSummary) {
  for (const std::optional<std::string>& preset :
       {std::optional<std::string>(), std::optional<std::string>("gone")}) {
    set_preset(preset);
    auto outcome = run_stages();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, JobEnd::Completed);
  }
  // Checked after both rounds, so neither the missing preset nor the unknown one started the
  // model.
  EXPECT_TRUE(llama.calls().empty());
  EXPECT_EQ(summaries(), 0);
  EXPECT_FALSE(logged("skipping summary"));
}

TEST_F(SummaryStageTest, AMissingProgramOrModelIsSkippedWithAWarning) {
  // The model file stays in place: one missing piece is enough to skip the summary, and the job
  // still completes.
  fs::remove(llama.program());
  auto outcome = run_stages();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, JobEnd::Completed);
  EXPECT_EQ(summaries(), 0);
  EXPECT_TRUE(logged("[summary][WARN] engine or model not installed, skipping summary"));
}

TEST_F(SummaryStageTest, AnEngineFailureOnTheGpuIsRetriedOnceOnTheCpu) {
  // 2000 MB free against a need of 5300 gives the split backend, "GPU+CPU" in the log line below.
  test::FakeNvidiaSmi smi("2000\n");
  auto vulkan =
      test::install_fake_engine(app.resource_dir() / summarize::LLAMA_VULKAN_DIR, summarize::LLAMA_EXE,
                                fake::scenario({fake::err("vulkan: device lost")}, 1));
  change_settings([](storage::Settings& s) { s.gpu = true; });
  auto outcome = run_stages();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, JobEnd::Completed);
  // The two programs count their calls separately, so one call each means one GPU attempt and one
  // CPU retry.
  EXPECT_EQ(vulkan.calls().size(), 1u);
  EXPECT_EQ(llama.calls().size(), 1u);
  EXPECT_EQ(summaries(), 1);
  // The backend shown is the one that produced the summary, not the one tried first.
  EXPECT_EQ(**app.state().current_backend.lock(), "CPU");
  EXPECT_TRUE(logged("backend=GPU+CPU, free=2000 MB, need=5300 MB"));
  EXPECT_TRUE(
      logged("[summary][WARN] gpu engine failed (engine_failed: exit Some(1): vulkan: device lost), "
             "falling back to cpu"));

  // Another failure of the GPU run is only logged: no second run.
  vulkan.set_scenario(fake::scenario({fake::out("no json")}));
  (void)(*app.state().db.lock())->execute("DELETE FROM summaries");
  // This time the GPU program exits normally but its text is no JSON. The CPU count therefore
  // stays at 1 from the first run, and the emptied table stays empty.
  outcome = run_stages();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, JobEnd::Completed);
  EXPECT_EQ(llama.calls().size(), 1u);
  EXPECT_EQ(summaries(), 0);
  EXPECT_TRUE(logged("[summary][WARN] skipped: bad_output"));
}

TEST_F(SummaryStageTest, AStopDuringTheSummaryCancelsTheJobBeforeAnyExport) {
  // A format is set so that the absent output folder proves the export was not reached.
  change_settings([](storage::Settings& s) { s.auto_export_formats = {"txt"}; });
  llama.set_scenario(fake::scenario({fake::sleep_ms(30000)}));
  auto running = std::async(std::launch::async, [&] { return run_stages(); });
  // Waits until the model has been called, so that the stop lands in the middle of the summary.
  ASSERT_TRUE(test::eventually([&] { return !llama.calls().empty(); }));
  app.state().stop_requested = true;
  // If this fails, the future's destructor still waits for the run, so the fixture is not
  // destroyed under it.
  ASSERT_EQ(running.wait_for(test::PATIENCE), std::future_status::ready);
  auto outcome = running.get();
  // A stop is a normal outcome with its own end, not an error.
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, JobEnd::Canceled);
  EXPECT_EQ(summaries(), 0);
  EXPECT_FALSE(fs::exists(files / "out"));
}

TEST_F(SummaryStageTest, ExportsEveryFormatInOrderWithTheStoredSummary) {
  set_preset(std::nullopt);  // the summary comes from an earlier run
  (void)(*app.state().db.lock())
      ->execute("INSERT INTO summaries (job_id, model, json, created_at) VALUES ('job1', 'qwen7b', ?1, 1)",
                std::string(SUMMARY_ANSWER));
  change_settings([](storage::Settings& s) {
    s.auto_export_formats = {"md", "txt", "pdf"};
    s.filename_template = "{name}";
  });
  auto outcome = run_stages();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, JobEnd::Completed);
  const auto md = files / "out" / "a.md";
  ASSERT_TRUE(fs::exists(md));
  EXPECT_NE(test::read_file(md).find("Обсудили бюджет."), std::string::npos);
  // The English labels follow the recogniser's language.
  EXPECT_TRUE(fs::exists(files / "out" / "a.txt"));
  // Both positions come from one reading of the log, so comparing them gives the order in which
  // the files were saved.
  const std::string log = log_text();
  const size_t md_line = log.find("[export][INFO] job job1: saved " + md.string());
  const size_t txt_line = log.find("[export][INFO] job job1: saved " + (files / "out" / "a.txt").string());
  ASSERT_NE(md_line, std::string::npos);
  ASSERT_NE(txt_line, std::string::npos);
  EXPECT_LT(md_line, txt_line);
  // The unsupported format costs a warning; the other two files are saved and the job completes.
  EXPECT_NE(log.find("[export][WARN] job job1: pdf not saved: unsupported format: pdf"), std::string::npos);

  // An output folder that cannot be made: one warning per format, the job still completes.
  change_settings([this](storage::Settings& s) {
    // A plain file takes the place of the parent folder, so "blocker/out" cannot be created.
    test::write_file(files / "blocker", "x");
    s.output_dir = (files / "blocker" / "out").string();
    s.auto_export_formats = {"txt", "docx"};
  });
  outcome = run_stages();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, JobEnd::Completed);
  EXPECT_TRUE(logged("[export][WARN] job job1: txt not saved: "));
  EXPECT_TRUE(logged("[export][WARN] job job1: docx not saved: "));
}

TEST_F(SummaryStageTest, APoisonedDatabaseEndsTheJobAsInternal) {
  app.state().db.poison_for_test();
  // The job is filled in by hand because run_stages would read it through the poisoned database.
  job.id = "job1";
  job.preset_id = "preset-0";
  auto outcome =
      run_summary_and_exports({app, app.state(), job, settings, {}, segments, std::nullopt, std::nullopt});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "internal");
}

// The whole road: a queued job with a preset is recognised, summarised and completed by the worker.
TEST_F(SummaryStageTest, TheWorkerCompletesAJobWithItsSummary) {
  const fs::path recording = files / "rec.wav";
  ASSERT_EQ(std::system(("sox -q -n -r 16000 -c 1 '" + recording.string() + "' synth 1 sine 440").c_str()),
            0);
  test::install_whisper_model(app.app_data_dir());
  test::install_fake_engine(
      app.resource_dir() / "whisper", "whisper-cli",
      fake::scenario({fake::write_file(
          "{after:-of}.json",
          R"({"result":{"language":"ru"},"transcription":[{"offsets":{"from":0,"to":900},"text":" Бюджет."}]})")}));
  change_settings([](storage::Settings& s) {
    s.engine = "whisper";
    s.diarization = false;
  });
  (void)(*app.state().db.lock())
      ->execute("UPDATE jobs SET status = 'queued', source_path = ?1 WHERE id = 'job1'", recording.string());
  **app.state().run_list.lock() = std::vector<std::string>{"job1"};
  // Together with the run list above, this puts the queue in its started state without calling
  // start_queue.
  app.state().queue_running = true;
  WorkerOptions options;
  options.tick = 1ms;
  options.process_job = process_job;
  // The pass runs on this thread, so the results can be read as soon as it returns.
  run_worker_pass(app, options);

  EXPECT_EQ(test::job_status(app.state(), "job1"), "done");
  EXPECT_EQ(summaries(), 1);
  bool summarize_seen = false;
  for (const auto& event : app.events()) {
    summarize_seen |= event.name == "job:updated" && event.payload["stage"] == "summarize" &&
                      event.payload["progress"] == 0.85;
  }
  EXPECT_TRUE(summarize_seen);
  // The Russian transcript gives the Russian prompt.
  EXPECT_NE(llama.calls().at(0).at(3).find("Бюджет."), std::string::npos);
}

}  // namespace
}  // namespace zaltrin::worker
