#include <gtest/gtest.h>

#include <thread>

#include "support/eventually.h"
#include "support/headless_session.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The commands download from the catalogue's addresses. Here every request goes to a proxy (taken from
// the environment, as the program does) that accepts and never answers, so a download stays running
// until it is cancelled.
class DownloadCommands : public ::testing::Test {
 protected:
  // The events of that name whose state is `state`.
  static size_t count_state(const std::vector<util::Json>& events, const std::string& state) {
    size_t n = 0;
    for (const auto& event : events) n += event["state"] == state;
    return n;
  }

  // Waits until the proxy has seen `count` connections.
  bool wait_connections(int count) const {
    return test::eventually([&] { return proxy.accepted() >= count; });
  }

  // Waits until the event of that name has been seen with `state` `count` times.
  static bool wait_state(HeadlessSession& session, const std::string& event, const std::string& state,
                         size_t count) {
    return test::eventually([&] { return count_state(session.events(event), state) >= count; });
  }
  static bool wait_canceled(HeadlessSession& session, const std::string& event, size_t count) {
    return wait_state(session, event, "canceled", count);
  }

  SilentListener proxy;
  ScopedEnv https_proxy{"https_proxy", proxy.url()};
  ScopedEnv all_proxy{"all_proxy", proxy.url()};
  ScopedEnv no_proxy{"no_proxy", ""};
  TempDir home;
  fs::path data = home / "data" / "ru.zaltrin.desktop";
  fs::path models = data / "models";
};

TEST_F(DownloadCommands, WhisperStartCancelAndTheKeyOfARunningDownload) {
  write_file(models / "ggml-large-v3-turbo-q5_0.bin", "installed");
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());

  EXPECT_EQ(session.call("download_model", {{"id", "medium"}})["err"], "unknown model");
  EXPECT_EQ(session.call("download_model", {{"id", "TURBO"}})["err"], "unknown model");
  EXPECT_EQ(session.call("download_model", {{"id", "turbo-q5"}})["ok"],
            nullptr);  // installed: nothing starts

  const int first = session.send("download_model", {{"id", "turbo"}});
  const int second = session.send("download_model", {{"id", "turbo"}});
  EXPECT_EQ(session.answer(first)->value("ok", util::Json("missing")), nullptr);
  EXPECT_EQ(session.answer(second)->value("err", ""), "already downloading");

  EXPECT_EQ(session.call("cancel_model_download", {{"id", "large"}})["ok"], nullptr);  // not running
  ASSERT_TRUE(wait_connections(1));  // through the environment's proxy
  EXPECT_EQ(session.call("cancel_model_download", {{"id", "turbo"}})["ok"], nullptr);
  ASSERT_TRUE(wait_canceled(session, "model:progress", 1));
  // After the final event the key is free: the same download starts again.
  EXPECT_EQ(session.call("download_model", {{"id", "turbo"}})["ok"], nullptr);
  ASSERT_TRUE(wait_connections(2));
  EXPECT_EQ(session.call("cancel_model_download", {{"id", "turbo"}})["ok"], nullptr);
  ASSERT_TRUE(wait_canceled(session, "model:progress", 2));

  for (const auto& event : session.events("model:progress")) {
    EXPECT_EQ(event["id"], "turbo");
    EXPECT_TRUE(event["state"] == "downloading" || event["state"] == "canceled") << event.dump();
  }
  EXPECT_EQ(session.close(), 0);
}

TEST_F(DownloadCommands, GgufAndGigaamCancelsUseTheirOwnKeys) {
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  EXPECT_EQ(session.call("download_transcribe_model", {{"id", "parakeet-v4"}})["err"], "unknown model");
  EXPECT_EQ(session.call("download_transcribe_model", {{"id", "parakeet-v3"}})["ok"], nullptr);
  EXPECT_EQ(session.call("download_transcribe_model", {{"id", "parakeet-v3"}})["err"], "already downloading");
  EXPECT_EQ(session.call("download_gigaam")["ok"], nullptr);
  EXPECT_EQ(session.call("download_gigaam")["err"], "already downloading");

  EXPECT_EQ(session.call("cancel_transcribe_download", {{"id", "parakeet-v3"}})["ok"], nullptr);
  ASSERT_TRUE(wait_canceled(session, "transcribe:progress", 1));
  EXPECT_EQ(session.events("transcribe:progress").back().dump(),
            R"({"id":"parakeet-v3","downloaded":0,"total":null,"state":"canceled","error":null})");
  EXPECT_FALSE(fs::exists(models / "transcribe" / "parakeet-tdt-0.6b-v3-Q8_0.gguf.part"));

  EXPECT_EQ(session.call("cancel_gigaam_download")["ok"], nullptr);
  ASSERT_TRUE(wait_canceled(session, "gigaam:progress", 1));
  EXPECT_EQ(session.events("gigaam:progress").back().dump(),
            R"({"downloaded":0,"total":null,"state":"canceled","error":null})");
  EXPECT_EQ(session.call("download_gigaam")["ok"], nullptr);  // free again
  EXPECT_EQ(session.call("cancel_gigaam_download")["ok"], nullptr);
  ASSERT_TRUE(wait_canceled(session, "gigaam:progress", 2));
  EXPECT_EQ(session.close(), 0);
}

// The speaker-detection models' commands, the longest names of the table, reach their task.
TEST_F(DownloadCommands, SpeakerModelsStartAndCancel) {
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  EXPECT_EQ(session.call("download_diarization_models")["ok"], nullptr);
  EXPECT_EQ(session.call("download_diarization_models")["err"], "already downloading");
  ASSERT_TRUE(wait_connections(1));
  EXPECT_EQ(session.call("cancel_diarization_download")["ok"], nullptr);
  ASSERT_TRUE(wait_canceled(session, "diarization:progress", 1));
  EXPECT_EQ(session.call("download_diarization_models")["ok"], nullptr);  // free again
  EXPECT_EQ(session.call("cancel_diarization_download")["ok"], nullptr);
  ASSERT_TRUE(wait_canceled(session, "diarization:progress", 2));
  EXPECT_EQ(session.close(), 0);
}

TEST_F(DownloadCommands, LanguageModelIdsShareTheKeyOfTheFileTheyFetch) {
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  EXPECT_EQ(session.call("download_llm", {{"id", "qwen17b"}})["ok"], nullptr);
  // Any id but "qwen7b" means the same file: it is not fetched twice.
  EXPECT_EQ(session.call("download_llm", {{"id", "unknown"}})["err"], "already downloading");
  EXPECT_EQ(session.call("cancel_llm_download", {{"id", "qwen7b"}})["ok"], nullptr);  // not running
  EXPECT_EQ(session.call("cancel_llm_download", {{"id", "something"}})["ok"], nullptr);
  ASSERT_TRUE(wait_canceled(session, "llm:progress", 1));
  EXPECT_EQ(session.events("llm:progress").back()["id"], "qwen17b");

  // An installed model answers null and registers nothing.
  write_file(models / "qwen3-1.7b-q4_k_m.gguf", "installed");
  EXPECT_EQ(session.call("download_llm", {{"id", "qwen17b"}})["ok"], nullptr);
  EXPECT_EQ(session.call("download_llm", {{"id", "qwen17b"}})["ok"], nullptr);
  EXPECT_EQ(session.close(), 0);
  EXPECT_EQ(session.events("llm:progress").size(), 2u);  // downloading, canceled
}

TEST_F(DownloadCommands, ALanguageModelWithoutAModelsFolderEndsWithAnError) {
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  fs::remove_all(models);
  write_file(models, "a file where the models folder belongs");
  EXPECT_EQ(session.call("download_llm", {{"id", "qwen7b"}})["ok"], nullptr);
  // The task ends at once and frees its key.
  util::Json again;
  eventually(
      [&] {
        again = session.call("download_llm", {{"id", "qwen7b"}});
        return again.contains("ok");
      },
      20ms);
  EXPECT_EQ(again.value("ok", util::Json("not freed")), nullptr);
  // Each of the two tasks tells the front end that it ended.
  EXPECT_TRUE(wait_state(session, "llm:progress", "error", 2));
  EXPECT_EQ(session.close(), 0);
  EXPECT_EQ(session.events("llm:progress").size(), 2u);
  EXPECT_EQ(proxy.accepted(), 0);
}

}  // namespace
}  // namespace zaltrin::test
