#include "commands/runtime_info.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "commands/dispatcher.h"
#include "storage/settings/settings_store.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_nvidia_smi.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "worker/stages/resources_choice.h"

namespace zaltrin::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct RuntimeInfo : ::testing::Test {
  test::FakeApp app;
  test::TempDir sys;
  test::FakeNvidiaSmi no_gpu{"", 1};  // the tool fails: no adapters from it, unknown free memory

  void SetUp() override { app.run_setup(); }

  void change_settings(const std::function<void(storage::Settings&)>& change) {
    auto db = app.state().db.lock();
    auto settings = storage::load_settings(**db, app.app_data_dir());
    change(settings);
    ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
  }
  void store_rtf(const std::string& key, double rtf) {
    ASSERT_TRUE(
        (*app.state().db.lock())
            ->execute("INSERT INTO stage_metrics (key, rtf, samples, updated_at) VALUES (?1, ?2, 1, 0)", key,
                      rtf)
            .has_value());
  }
  void card(const std::string& entry, const std::string& driver, uint64_t vram_bytes) {
    const fs::path device = sys.path() / "class" / "drm" / entry / "device";
    fs::create_directories(device);
    fs::create_directories(sys.path() / "drivers" / driver);
    fs::create_symlink(sys.path() / "drivers" / driver, device / "driver");
    test::write_file(device / "mem_info_vram_total", std::to_string(vram_bytes));
  }
  util::Json info() {
    auto result = runtime_info(app, {sys.path(), "nvidia-smi"});
    EXPECT_TRUE(result.has_value());
    return result.value_or(util::Json());
  }
  uint32_t threads() {
    return worker::thread_count_for_cpu_load(
               storage::load_settings(**app.state().db.lock(), app.app_data_dir()).cpu_load)
        .threads;
  }
};

TEST_F(RuntimeInfo, BeforeAnyJob) {
  change_settings([](storage::Settings& s) {
    s.engine = "whisper";
    s.gpu = false;
  });
  test::write_file(app.resource_dir() / "whisper-vulkan" / "whisper-cli", "");
  card("card0", "amdgpu", 4ull << 30);
  card("card1", "amdgpu", 8ull << 30);
  const auto json = info();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "backend", "threads", "vramMb", "modelReady",
                                            "asrRtfPar", "asrRtfSeq", "diarizeRtfPar", "diarizeRtfSeq"}));
  EXPECT_EQ(json["model"], "turbo-q5");
  EXPECT_EQ(json["backend"], "CPU");  // gpu off, though the Vulkan build exists
  EXPECT_EQ(json["threads"], threads());
  EXPECT_EQ(json["vramMb"], 8192);
  EXPECT_EQ(json["modelReady"], false);
  for (const char* key : {"asrRtfPar", "asrRtfSeq", "diarizeRtfPar", "diarizeRtfSeq"})
    EXPECT_TRUE(json[key].is_null());

  change_settings([](storage::Settings& s) { s.gpu = true; });
  EXPECT_EQ(info()["backend"], "Vulkan");
}

TEST_F(RuntimeInfo, ModelNamesAndMetricKeys) {
  const uint32_t n = threads();
  store_rtf(fmt::format("asr:gigaam:cpu:seq:t{}", n), 0.42);
  store_rtf(fmt::format("asr:parakeet-v3:vulkan:par:t{}", n), 0.25);
  store_rtf(fmt::format("asr:whisper-turbo-q5:cpu:par:t{}", n), 1.5);
  store_rtf(fmt::format("diarize:cpu:seq:t{}", n), 0.1);
  struct Case {
    const char* engine;
    std::optional<std::string> stored_backend;
    const char* model;
    const char* rtf_key;
    double rtf;
  };
  const Case cases[] = {
      {"gigaam", "CPU", "GigaAM", "asrRtfSeq", 0.42},
      {"gigaam-ctc", std::nullopt, "GigaAM", "asrRtfSeq", 0.42},
      {"parakeet-v3", "GPU+CPU", "Parakeet v3", "asrRtfPar", 0.25},
      {"parakeet-v2", "CPU", "Parakeet v2", "diarizeRtfSeq", 0.1},
      {"whisper", "CPU", "turbo-q5", "asrRtfPar", 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    change_settings([&](storage::Settings& s) {
      s.engine = c.engine;
      s.gpu = false;
    });
    **app.state().current_backend.lock() = c.stored_backend;
    const auto json = info();
    EXPECT_EQ(json["model"], c.model);
    EXPECT_EQ(json[c.rtf_key], c.rtf);
    EXPECT_TRUE(json["diarizeRtfPar"].is_null());
    EXPECT_TRUE(json["vramMb"].is_null());
  }
}

// A broken driver makes nvidia-smi hang. runtime_info then waits for it once, up to the time limit, and
// holds no lock meanwhile: other commands answer at once. The failed answer is kept: the front end's
// next polls answer without asking the tool again.
TEST_F(RuntimeInfo, AHangingNvidiaSmiCostsOneTimeLimitAndHoldsNoLock) {
  change_settings([](storage::Settings& s) {
    s.gpu = true;
    s.diarization_on_cpu = false;
  });
  // The time the test has to see the stand-in start and ask its other command while runtime_info waits:
  // long enough for a loaded, sanitized build, since the tool's limit is a time by design.
  constexpr auto LIMIT = 5s;
  test::FakeNvidiaSmi smi(test::SmiFault::hangs, LIMIT);
  CommandResult answer = std::unexpected(std::string("no answer"));
  Clock::duration taken{};
  std::atomic<bool> answered = false;
  std::thread asking([&] {
    const auto started = Clock::now();
    answer = runtime_info(app, {sys.path(), "nvidia-smi"});
    taken = Clock::now() - started;
    answered = true;
  });
  ASSERT_TRUE(test::eventually([&] { return !smi.pids().empty(); }));

  CommandResult settings = std::unexpected(std::string("no answer"));
  EXPECT_TRUE(
      dispatch_command(app, "get_settings", util::Json::object(), [&](CommandResult r) { settings = r; }));
  // Answered while runtime_info was still waiting for the tool, which it ends at the limit.
  EXPECT_FALSE(test::process_gone(smi.pids().front()));
  EXPECT_FALSE(answered);
  EXPECT_TRUE(settings.has_value());

  asking.join();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE((*answer)["vramMb"].is_null());
  EXPECT_TRUE((*answer)["diarizeRtfSeq"].is_null());
  EXPECT_GE(taken, LIMIT);  // it waited out the limit, asking the tool once (below)
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(runtime_info(app, {sys.path(), "nvidia-smi"}).has_value());
  EXPECT_EQ(smi.pids().size(), 1u);
  for (int pid : smi.pids()) EXPECT_TRUE(test::group_becomes_gone(pid));
}

}  // namespace
}  // namespace zaltrin::commands
