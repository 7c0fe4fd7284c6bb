/*
 * These tests cover how free video memory, settings and installed files decide which engine build
 * runs. They start with the parsing of the `nvidia-smi` output, go on to the choices for
 * diarization and recognition, and end with whole worker passes that count the runs of a fake CPU
 * and a fake Vulkan engine. `FakeNvidiaSmi` supplies the memory reading while it is in scope, so
 * each one has to be alive when the choice is made. The fixture gives its tests a set-up app with
 * one job, `j`, and no recognition model.
 */
#include <gtest/gtest.h>

#include "platform/display_adapters.h"
#include "storage/settings/settings_store.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/fake_nvidia_smi.h"
#include "support/jobs.h"
#include "worker/queue/queue_commands.h"
#include "worker/queue/worker_loop.h"
#include "worker/stages/engine_choice.h"
#include "worker/stages/pipeline.h"

namespace zaltrin::worker {
namespace {

namespace fs = std::filesystem;
namespace fake = test::fake;
using namespace std::chrono_literals;

using test::FakeNvidiaSmi;

TEST(FreeVram, FirstLineOfNvidiaSmiOrNothing) {
  EXPECT_EQ(platform::parse_free_vram("8192\n4096\n"), 8192u);
  EXPECT_EQ(platform::parse_free_vram("11873, NVIDIA GeForce RTX 3060, 12288, 535.104.05\n"), 11873u);
  EXPECT_EQ(platform::parse_free_vram("[N/A], Tesla, K80, 11441, 535\n"), std::nullopt);
  // Surrounding blanks, a plus sign and a Windows line end do not spoil the number.
  EXPECT_EQ(platform::parse_free_vram(" +30 \r\n"), 30u);
  EXPECT_EQ(platform::parse_free_vram("N/A\n"), std::nullopt);
  EXPECT_EQ(platform::parse_free_vram(""), std::nullopt);
  {
    FakeNvidiaSmi smi("8192\n4096\n");
    EXPECT_EQ(platform::query_free_vram_mb(), 8192u);
  }
  {
    FakeNvidiaSmi smi("8192\n", 1);
    EXPECT_EQ(platform::query_free_vram_mb(), std::nullopt);
  }
  // Both fakes are out of scope by now, and with this `PATH` no tool can be found, which gives
  // nothing rather than an error.
  test::ScopedEnv no_tool("PATH", "/nonexistent");
  EXPECT_EQ(platform::query_free_vram_mb(), std::nullopt);
}

TEST(GpuDiarization, NeedsTheSettingsTheMemoryAndTheProgram) {
  test::FakeApp app;
  // The folder first: a resource missing from the resource folder would be looked up in the source tree.
  fs::create_directories(app.resource_dir() / "sherpa-dml");
  // An empty file is enough, because the choice is made without running the program.
  test::write_file(diarization_gpu_exe(app), "");
  ASSERT_TRUE(diarization_gpu_exe(app).string().starts_with(app.resource_dir().string()));
  struct Case {
    bool gpu, on_cpu;
    const char* free_mb;
    bool chosen;
  };
  // The limit is 1312 MB inclusive, so 1311 is refused. Rows three and four have ample memory and
  // fail on a setting alone. An unreadable amount does not rule the GPU out: the last row still
  // chooses it.
  const Case cases[] = {{true, false, "1312", true},
                        {true, false, "1311", false},
                        {false, false, "8000", false},
                        {true, true, "8000", false},
                        {true, false, "N/A", true}};
  for (const auto& c : cases) {
    FakeNvidiaSmi smi(std::string(c.free_mb) + "\n");
    EXPECT_EQ(choose_gpu_diarization(app, c.gpu, c.on_cpu), c.chosen) << c.free_mb;
  }
  // With 8000 MB free and the settings in favour, the missing program is the one reason left to
  // refuse.
  fs::remove(diarization_gpu_exe(app));
  FakeNvidiaSmi smi("8000\n");
  EXPECT_FALSE(choose_gpu_diarization(app, true, false));
}

class EngineChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_setup();
    test::insert_job(app.state(), {.id = "j"});
  }
  // The engine and GPU values are changed in a local copy of the settings and not saved, so calls
  // do not affect each other. Each database lock is a temporary that ends with its statement, so
  // none is held while `choose_recogniser` runs.
  std::expected<RecogniserChoice, JobError> choose(const std::string& engine, bool gpu = false) {
    storage::Settings settings = storage::load_settings(**app.state().db.lock(), app.app_data_dir());
    settings.engine = engine;
    settings.gpu = gpu;
    job = **load_job_by_id(**app.state().db.lock(), "j");
    return choose_recogniser(app, {job, settings, {4, true}, false, false});
  }
  test::FakeApp app;
  storage::Job job;
};

TEST_F(EngineChoiceTest, EngineValuesWithoutTheirModelsAreMissing) {
  // Engine names are case-sensitive, so `Whisper` is unknown. `gigaam-ctc` is reported under the
  // name `gigaam`.
  const std::pair<std::string, std::string> cases[] = {
      {"", "recognition model is not selected"},        {"Whisper", "unknown engine: Whisper"},
      {"gigaam", "gigaam is not downloaded"},           {"gigaam-ctc", "gigaam is not downloaded"},
      {"parakeet-v2", "parakeet-v2 is not downloaded"},
  };
  for (const auto& [engine, message] : cases) {
    auto choice = choose(engine);
    ASSERT_FALSE(choice.has_value()) << engine;
    EXPECT_EQ(choice.error(), (JobError{"model_missing", message})) << engine;
  }
  auto whisper = choose("whisper");
  ASSERT_FALSE(whisper.has_value());
  EXPECT_EQ(whisper.error().code, "model_missing");
  EXPECT_TRUE(whisper.error().message.ends_with(".bin")) << whisper.error().message;  // the model path

  // The same call succeeds once the model file exists, with nothing else changed in between.
  test::install_whisper_model(app.app_data_dir());
  whisper = choose("whisper");
  ASSERT_TRUE(whisper.has_value());
  EXPECT_EQ(whisper->whisper_model_id, "turbo-q5");
  EXPECT_EQ(whisper->metric_engine(), "whisper-turbo-q5");
}

// turbo-q5 needs 1800 MB: the Vulkan build runs only with at least 1800 + 256 MB free.
TEST_F(EngineChoiceTest, WhisperUsesTheGpuBuildOnlyWithEnoughMemory) {
  test::install_whisper_model(app.app_data_dir());
  // A result without segments is still a valid one, and the job has to end as `done` with it.
  const std::string result = R"({"result": {"language": "en"}, "transcription": []})";
  auto scenario = fake::scenario({fake::write_file("{after:-of}.json", result)});
  auto cpu = test::install_fake_engine(app.resource_dir() / "whisper", "whisper-cli", scenario);
  auto vulkan = test::install_fake_engine(app.resource_dir() / "whisper-vulkan", "whisper-cli", scenario);
  {
    // The block releases the database lock before the statements below take it again.
    auto db = app.state().db.lock();
    auto settings = storage::load_settings(**db, app.app_data_dir());
    settings.engine = "whisper";
    settings.gpu = true;
    settings.diarization = false;
    ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
  }
  const fs::path recording = app.app_data_dir() / "rec.wav";
  // The job needs a real recording to get through the pipeline: one second of mono tone at 16 kHz.
  // This needs `sox` on the machine.
  ASSERT_EQ(std::system(("sox -q -n -r 16000 -c 1 '" + recording.string() + "' synth 1 sine 440").c_str()),
            0);
  ASSERT_TRUE(
      (*app.state().db.lock())->execute("UPDATE jobs SET source_path = ?1", recording.string()).has_value());

  WorkerOptions options;
  options.tick = 1ms;
  options.process_job = process_job;
  // 2055 is one megabyte short of 1800 + 256 and 2056 just reaches it. The call counts add up over
  // both rounds, so the order matters: the Vulkan count is 0 after the first round and 1 after the
  // second.
  for (const auto& [free_mb, gpu_runs] : {std::pair{"2055", 0u}, std::pair{"2056", 1u}}) {
    FakeNvidiaSmi smi(std::string(free_mb) + "\n");
    // The first round leaves the job `done`, so each round queues it again, puts it on the run
    // list and marks the queue as running before the pass.
    ASSERT_TRUE(requeue_job(**app.state().db.lock(), "j").has_value());
    **app.state().run_list.lock() = std::vector<std::string>{"j"};
    app.state().queue_running = true;
    run_worker_pass(app, options);
    EXPECT_EQ((**load_job_by_id(**app.state().db.lock(), "j")).status, "done") << free_mb;
    EXPECT_EQ(vulkan.calls().size(), gpu_runs) << free_mb;
  }
  // One CPU run in total shows that the second round did not use the CPU build as well.
  EXPECT_EQ(cpu.calls().size(), 1u);
}

}  // namespace
}  // namespace zaltrin::worker
