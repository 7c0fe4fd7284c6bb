// nvidia-smi's adapter list is asked once for all who show it: the runtime information the front end
// polls and the diagnostics report share one answer. The free memory behind each GPU decision of a job is
// asked afresh. A hanging tool is waited for once: its missing answer serves every later question.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/display_adapters.h"
#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/eventually.h"
#include "support/fake_engine.h"
#include "support/fake_nvidia_smi.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A home with two queued recordings and whisper on the Vulkan build (which asks for the free memory).
struct GpuHome {
  TempDir home;
  fs::path resources = home.path() / "resources";
  fs::path data = home.path() / "data" / "ru.zaltrin.desktop";

  GpuHome() {
    const auto whisper = fake::scenario({fake::write_file(
        "{after:-of}.json", R"({"transcription": [{"offsets": {"from": 0, "to": 900}, "text": " Hi."}]})")});
    install_fake_engine(resources / "whisper", "whisper-cli", whisper);
    install_fake_engine(resources / "whisper-vulkan", "whisper-cli", whisper);
    const fs::path recording = home.path() / "rec.wav";
    write_wav_s16(recording, 16000, 1, std::vector<int16_t>(16000, 1000));
    queue_whisper_job(data, "job1", recording, "ru");
    queue_whisper_job(data, "job2", recording, "ru");
    install_whisper_model(data);
    auto db = storage::open_db(data / "zlt.db");
    EXPECT_TRUE(db.has_value());
    auto settings = storage::load_settings(*db, data);
    settings.gpu = true;
    EXPECT_TRUE(storage::save_settings(*db, settings).has_value());
  }
};

bool all_done(HeadlessSession& session) {
  const auto jobs = session.call("list_jobs")["ok"]["jobs"];
  return std::ranges::all_of(jobs, [](const auto& job) { return job["status"] == "done"; });
}

TEST(GpuQuery, TheAdapterListIsAskedOnceAndTheFreeMemoryAtEachGpuDecision) {
  struct Case {
    const char* name;
    std::optional<std::string> output;  // none: a tool that hangs
    const char* gpu_line;               // what the diagnostics report shows of it, if anything
    size_t adapter_runs, free_runs;
  };
  const Case cases[] = {
      {"a good tool", "6000, RTX Test, 8192, 550.1\n", "GPU0: RTX Test, 8192 MB, driver 550.1", 1, 2},
      {"a hanging tool", std::nullopt, nullptr, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GpuHome home;
    auto smi = c.output ? std::make_unique<FakeNvidiaSmi>(*c.output)
                        : std::make_unique<FakeNvidiaSmi>(SmiFault::hangs, 3s);
    HeadlessSession session(home.home.path(), {}, {"--resources", home.resources.string()});
    ASSERT_TRUE(session.ready());

    // The front end polls while no model is ready; each answer after the first comes without a run.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(session.call("runtime_info").contains("ok"));
    const auto report = session.call("diagnostics");
    ASSERT_TRUE(report.contains("ok")) << report;
    const auto text = report["ok"].get<std::string>();
    if (c.gpu_line)
      EXPECT_NE(text.find(c.gpu_line), std::string::npos) << text;
    else
      EXPECT_EQ(text.find("GPU0: RTX"), std::string::npos) << text;

    EXPECT_TRUE(session.call("start_queue").contains("ok"));
    EXPECT_TRUE(eventually([&] { return all_done(session); }, 100ms));
    EXPECT_TRUE(session.call("runtime_info").contains("ok"));
    EXPECT_EQ(session.close(), 0);
    // Each job took the Vulkan build, after asking for the free memory.
    EXPECT_EQ(FakeEngine(home.resources / "whisper-vulkan" / "whisper-cli").calls().size(), 2u);
    if (c.output) {
      EXPECT_EQ(smi->asked(platform::NVIDIA_SMI_QUERY), c.adapter_runs);
      EXPECT_EQ(smi->asked(platform::NVIDIA_SMI_FREE_QUERY), c.free_runs);
    }
    EXPECT_EQ(smi->pids().size(), c.adapter_runs + c.free_runs);
  }
}

}  // namespace
}  // namespace zaltrin::test
