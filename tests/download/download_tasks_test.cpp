/*
 * Runs the download tasks for the model families against a fake app and a loopback server, and
 * checks the progress events they emit, the files they leave and the release of their key. The
 * fixture registers a key in the app state and then runs the task on its own thread, where a
 * DownloadRegistration is handed to it. A test then cancels or joins that thread before it judges
 * the recorded events. Whisper tasks keep a partial file for the next start, while the transcribe
 * tasks remove theirs. The last tests check when the key is freed and how the payload is laid out.
 */
#include "download/download_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "download/gigaam.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zaltrin::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackServer;

// Runs download tasks on threads of the test's own (joined), with the key registered as the download
// commands register it.
class DownloadTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { app.run_setup(); }

  void run(const std::string& key, const DownloadTask& task) {
    // The key is entered before the thread starts, so is_downloading and cancel_download see the
    // download as soon as run() returns. The same flag goes to the registration, which ties the
    // task to this entry.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    (*app.state().downloads.lock())->emplace(key, flag);
    // The task is copied into the thread, so a temporary lambda may be passed in. Whatever that
    // lambda captures by reference must live until finish().
    running = std::thread([this, key, flag, task] {
      DownloadRegistration registration(app, key, flag);
      task(registration);
    });
  }
  void finish() {
    // The joinable check lets TearDown call this again after a test has already joined. A
    // std::thread that is destroyed or assigned over while still joinable terminates the program.
    if (running.joinable()) running.join();
  }
  void TearDown() override { finish(); }

  // Cancels once the temporary file holds `bytes` (the stall server's share), then waits for the end.
  void cancel_at(const std::string& key, const fs::path& part, uint64_t bytes) {
    test::eventually([&] { return test::size_if_present(part).value_or(0) >= bytes; });
    ASSERT_EQ(test::size_if_present(part), bytes);
    cancel_download(app, key);
    finish();
  }

  // Returns copies in the order they were emitted, so the list stays valid after clear_events().
  std::vector<util::Json> payloads(std::string_view event) const {
    std::vector<util::Json> found;
    for (const auto& e : app.events()) {
      if (e.name == event) found.push_back(e.payload);
    }
    return found;
  }

  test::FakeApp app;
  LoopbackServer server;
  std::thread running;
  const std::string body = test::pattern_bytes(300000);
  // Built from app, so it has to be declared after it.
  fs::path models = app.app_data_dir() / "models";
};

// A Whisper download stopped part way, by a cancel or by a server that falls silent for the stall limit
// (here 1 s), keeps its bytes, ends with one final event that reports them, and the next start resumes
// from them.
TEST_F(DownloadTaskTest, AWhisperStopKeepsItsBytesAndTheNextStartResumesThem) {
  server.serve_stall("/stall.bin", body, 100000);
  server.serve("/whisper.bin", body);
  const models::WhisperModel model = *models::whisper_model_by_id("turbo");
  const fs::path destination = models / model.file;
  // The Whisper task is told its temporary path by the caller, whereas the transcribe and language
  // model tasks are given only a model or an id.
  const fs::path part = models / "ggml-large-v3-turbo.part";
  fs::create_directories(models);
  DownloadOptions options;
  options.stall_limit = 1s;
  // The returned lambda copies path, because the parameter is gone by the time the thread runs.
  // The other captures refer to locals of the test, which outlive the joined thread.
  auto task_from = [&](const std::string& path) {
    return [&, path](DownloadRegistration& registration) {
      download_whisper_model_task(app, model, {server.url(path), test::sha256_hex(body)}, destination, part,
                                  registration, options);
    };
  };
  struct Stop {
    const char* name;
    std::function<void()> stop;
    std::string state;
    util::Json error;
  };
  // Each entry's stop function returns only after the thread is joined. For the silent server the
  // cancel normally comes after the task has ended by itself, and matters only if the wait ran
  // out.
  const std::vector<Stop> stops{
      {"a cancel", [&] { cancel_at("turbo", part, 100000); }, "canceled", nullptr},
      {"a silent server",
       [&] {
         // Bounded, so that a download that waits for ever fails here instead of hanging the suite.
         test::eventually([&] { return !is_downloading(app, "turbo"); });
         cancel_download(app, "turbo");
         finish();
       },
       "error", server.url("/stall.bin") + ": the transfer stalled: nothing arrived for 1 s"},
  };
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    // The temporary file needs no removal here: the resumed download at the end of each round uses
    // it up.
    fs::remove(destination);
    app.clear_events();
    run("turbo", task_from("/stall.bin"));
    stop.stop();
    EXPECT_FALSE(is_downloading(app, "turbo"));
    const auto stopped = payloads("model:progress");
    // Counts every state but "downloading", so a cancel followed by an error, or a repeated final
    // event, would give 2.
    EXPECT_EQ(std::ranges::count_if(stopped, [](const util::Json& e) { return e["state"] != "downloading"; }),
              1);
    // The final event reports the 100000 bytes kept on disk, although the error report of
    // download_file itself carries 0. The front end can therefore show where the next start will
    // resume.
    util::Json expected = {{"id", "turbo"},
                           {"downloaded", 100000},
                           {"total", nullptr},
                           {"state", stop.state},
                           {"error", stop.error}};
    EXPECT_EQ(stopped.back(), expected);
    EXPECT_EQ(test::size_if_present(part), 100000u);

    app.clear_events();
    // Uses the same key again, which works only because the stopped task has released it.
    run("turbo", task_from("/whisper.bin"));
    finish();
    EXPECT_EQ(server.requests_to("/whisper.bin").back().header("Range"), "bytes=100000-");
    const auto events = payloads("model:progress");
    // The first event starts at the resumed offset, and the total is the size of the whole file,
    // not the 200000 bytes still to fetch.
    EXPECT_EQ(events.front()["downloaded"], 100000);
    EXPECT_EQ(events.front()["total"], 300000);
    EXPECT_EQ(events.back().dump(),
              R"({"id":"turbo","downloaded":300000,"total":300000,"state":"done","error":null})");
    EXPECT_EQ(test::read_file(destination), body);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(is_downloading(app, "turbo"));
  }
}

TEST_F(DownloadTaskTest, AWhisperTransferFailureReportsTheBytesKept) {
  fs::create_directories(models);
  const models::WhisperModel model = *models::whisper_model_by_id("large");
  const fs::path part = models / "ggml-large-v3.part";
  // The content does not matter, because a 404 fails before any hashing. What counts is that the
  // 1234 bytes survive and are reported.
  test::write_file(part, std::string(1234, 'x'));
  server.serve_status("/gone", 404);
  run("large", [&](DownloadRegistration& registration) {
    download_whisper_model_task(app, model, {server.url("/gone"), test::sha256_hex(body)},
                                models / model.file, part, registration);
  });
  finish();
  const auto last = payloads("model:progress").back();
  EXPECT_EQ(last["state"], "error");
  EXPECT_EQ(last["downloaded"], 1234);
  EXPECT_EQ(last["error"], server.url("/gone") + ": HTTP 404 Not Found");
  EXPECT_EQ(test::size_if_present(part), 1234u);
}

TEST_F(DownloadTaskTest, AGgufStopLeavesNoPartialFile) {
  server.serve_stall("/stall.gguf", body, 100000);
  server.serve_status("/gone.gguf", 404);
  const models::TranscribeModel model = *models::transcribe_model_by_id("parakeet-v2");
  // Here ".part" is appended to the full file name, giving ".gguf.part", unlike the Whisper files,
  // where it replaces the extension.
  const fs::path part = models / "transcribe" / "parakeet-tdt-0.6b-v2-Q8_0.gguf.part";
  const std::string key = transcribe_download_key(model.id);
  auto task_from = [&](const std::string& path) {
    return [&, path](DownloadRegistration& registration) {
      download_transcribe_model_task(app, model, {server.url(path), test::sha256_hex(body)}, registration);
    };
  };

  run(key, task_from("/stall.gguf"));
  // Waits for 100000 bytes first, so the temporary file is known to have existed before the next
  // check finds it gone. With nothing kept, the final event reports 0.
  cancel_at(key, part, 100000);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(payloads("transcribe:progress").back().dump(),
            R"({"id":"parakeet-v2","downloaded":0,"total":null,"state":"canceled","error":null})");

  // The folder exists by now from the first run. Even a leftover this task did not write is
  // removed when the request fails.
  test::write_file(part, "left by an older run");
  run(key, task_from("/gone.gguf"));
  finish();
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(payloads("transcribe:progress").back()["state"], "error");
  EXPECT_FALSE(is_downloading(app, key));
}

TEST_F(DownloadTaskTest, ALanguageModelDownloadNamesTheEntryItFetches) {
  server.serve("/llm.gguf", body);
  run("llm:qwen17b", [&](DownloadRegistration& registration) {
    // The id passed is "anything", yet the events and the file name are those of qwen17b, so a
    // front end has to go by the id in the event.
    download_llm_task(app, "anything", {server.url("/llm.gguf"), test::sha256_hex(body)}, registration);
  });
  finish();
  const auto events = payloads("llm:progress");
  ASSERT_FALSE(events.empty());
  for (const auto& event : events) EXPECT_EQ(event["id"], "qwen17b");
  EXPECT_EQ(events.back()["state"], "done");
  EXPECT_EQ(test::read_file(models / "qwen3-1.7b-q4_k_m.gguf"), body);
  EXPECT_FALSE(is_downloading(app, "llm:qwen17b"));
}

// A task that cannot make its folder still ends with one final event, so the front end stops waiting.
TEST_F(DownloadTaskTest, AModelsFolderThatCannotBeMadeEndsWithOneErrorEventAndFreesTheKey) {
  // A plain file in place of the folder makes creating it, or any folder below it, fail for all
  // three tasks.
  fs::remove_all(models);
  test::write_file(models, "a file where the folder should be");
  const DownloadSource source{server.url("/model"), test::sha256_hex(body)};
  const models::TranscribeModel gguf = *models::transcribe_model_by_id("parakeet-v2");
  struct Case {
    std::string key;
    std::string event;
    DownloadTask task;
  };
  const std::vector<Case> cases{
      {"transcribe:parakeet-v2", "transcribe:progress",
       [&](DownloadRegistration& registration) {
         download_transcribe_model_task(app, gguf, source, registration);
       }},
      {"llm:qwen7b", "llm:progress",
       [&](DownloadRegistration& registration) { download_llm_task(app, "qwen7b", source, registration); }},
      {"gigaam", "gigaam:progress",
       [&](DownloadRegistration& registration) { download_gigaam_task(app, source, registration); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    app.clear_events();
    run(c.key, c.task);
    finish();
    // One event in total means that no "downloading" was sent before the failure.
    ASSERT_EQ(app.events().size(), 1u);
    const auto event = app.events().front();
    EXPECT_EQ(event.name, c.event);
    EXPECT_EQ(event.payload["state"], "error");
    EXPECT_EQ(event.payload["downloaded"], 0);
    // Only the closing bracket is compared, so the test does not depend on the error number.
    EXPECT_TRUE(event.payload["error"].get<std::string>().ends_with(")")) << event.payload;  // "(os error N)"
    EXPECT_FALSE(is_downloading(app, c.key));
  }
  // The folder is made before the server is contacted, so none of the tasks may have sent a
  // request.
  EXPECT_TRUE(server.requests().empty());
}

// Whatever a task's body does, its events end with exactly one final event.
TEST_F(DownloadTaskTest, EveryTaskEndsWithExactlyOneFinalEvent) {
  const TaskFamily family{LLM_PROGRESS_EVENT, id_head("qwen17b"), false, false};
  const fs::path part = models / "x.part";
  const DownloadReport done{5, 5, DownloadState::Done, std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    TaskBody body;
    std::vector<std::string> states;
    std::string error;
  };
  // A returned error and a thrown exception both become the final event, with their text as the
  // error. In the last case "done" has already gone out, so the late error report and the returned
  // error must both be dropped, leaving just two events.
  const std::vector<Case> cases{
      {"a body that fails before its download",
       [](TaskEvents&) -> std::expected<void, std::string> {
         return std::unexpected(std::string("no folder"));
       },
       {"error"},
       "no folder"},
      {"a body that throws",
       [](TaskEvents&) -> std::expected<void, std::string> { throw std::runtime_error("out of luck"); },
       {"error"},
       "out of luck"},
      {"a download that reported its end, then more",
       [&](TaskEvents& events) -> std::expected<void, std::string> {
         const ProgressSink sink = events.sink(part);
         sink({0, 5, DownloadState::Downloading, std::nullopt, std::nullopt});
         sink(done);
         sink({0, std::nullopt, DownloadState::Error, "late", DownloadFailure::Install});
         return std::unexpected(std::string("already reported"));
       },
       {"downloading", "done"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.clear_events();
    run("llm:qwen17b",
        [&](DownloadRegistration& registration) { run_download_task(app, family, registration, c.body); });
    finish();
    // Repeated states are not merged here, so any extra event makes the comparison fail.
    std::vector<std::string> states;
    for (const auto& payload : payloads("llm:progress")) states.push_back(payload["state"]);
    EXPECT_EQ(states, c.states);
    if (!c.error.empty()) {
      EXPECT_EQ(payloads("llm:progress").back()["error"], c.error);
    }
    EXPECT_FALSE(is_downloading(app, "llm:qwen17b"));
  }
}

// A front end that starts the same download again on the final event is never told "already
// downloading": the key is freed just before that event.
TEST(DownloadTaskKey, IsFreeWhenTheFinalEventIsSent) {
  struct WatchingApp : test::FakeApp {
    // Looks the key up before passing the event on, so registered[i] tells whether the key was
    // still taken when event i was sent.
    void emit(std::string_view event, const util::Json& payload) override {
      registered.push_back(is_downloading(*this, "turbo-q5"));
      FakeApp::emit(event, payload);
    }
    std::vector<bool> registered;
  } app;
  app.run_setup();
  LoopbackServer server;
  const std::string body = test::pattern_bytes(1000);
  server.serve("/w.bin", body);
  const models::WhisperModel model = *models::whisper_model_by_id("turbo-q5");
  const fs::path models = app.app_data_dir() / "models";
  fs::create_directories(models);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  (*app.state().downloads.lock())->emplace("turbo-q5", flag);
  {
    // The task runs on the test's own thread. Its last event is emitted while this registration
    // still exists, so the false at the end shows that the task frees the key itself and does not
    // leave that to the end of this scope.
    DownloadRegistration registration(app, "turbo-q5", flag);
    download_whisper_model_task(app, model, {server.url("/w.bin"), test::sha256_hex(body)},
                                models / model.file, models / "ggml-large-v3-turbo-q5_0.part", registration);
  }
  // One "downloading" event is enough for 1000 bytes, because later ones are held back for a
  // quarter of a second.
  EXPECT_EQ(app.registered, (std::vector<bool>{true, true, false}));  // downloading, verifying, done
}

// Comparing the dumped text pins the order of the keys as well as the values. Missing values
// appear as null instead of being left out, and the kind of failure is not part of the payload.
TEST(DownloadProgress, PayloadKeysInOrder) {
  DownloadReport report{5, std::nullopt, DownloadState::Error, "boom", DownloadFailure::Transfer};
  EXPECT_EQ(progress_payload(id_head("turbo"), report).dump(),
            R"({"id":"turbo","downloaded":5,"total":null,"state":"error","error":"boom"})");
  report = {7, 9, DownloadState::Extracting, std::nullopt, std::nullopt};
  // An empty head gives a payload without an id; the remaining keys keep their order.
  EXPECT_EQ(progress_payload(util::Json::object(), report).dump(),
            R"({"downloaded":7,"total":9,"state":"extracting","error":null})");
}

}  // namespace
}  // namespace zaltrin::download
