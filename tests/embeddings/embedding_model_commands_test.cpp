/*
 * Runs the model commands against a fake application and a loopback HTTP server, and judges them
 * by emitted events, files in the model folder and database rows. Downloads and indexing passes
 * run in the background, so a null answer says only that the call was taken; tests wait for the
 * closing embeddings:changed event before they look at the results. Where nothing should happen,
 * they sleep for a quiet period and then check that no event or request came. The indexing flag is
 * global and outlives a test, so the fixture clears it.
 */
#include "embeddings/embedding_model_commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "embeddings/vector_indexer.h"
#include "search/semantic_search.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace zaltrin::embeddings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackServer;
using util::Json;

// The commands against a loopback server whose files' digests the test injects.
class EmbeddingModelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_setup();
    server.serve("/model.onnx", model_body);
    server.serve("/tokenizer.json", tokenizer_body);
    // Serves the same body as /model.onnx but holds after 100000 bytes. A part file cut there can
    // therefore be resumed from the other path and still match the digest.
    server.serve_stall("/stall.onnx", model_body, 100000);
  }
  void TearDown() override {
    // A task still running holds the handle: let it end first.
    if (download::is_downloading(app, "e5-small")) {
      (void)cancel_embeddings_download(app, "e5-small");
      server.release_stalls();
      // The target is counted from the events already recorded, so the closing event of an earlier
      // download does not satisfy this wait.
      app.wait_for(EMBEDDINGS_CHANGED_EVENT, app.count(EMBEDDINGS_CHANGED_EVENT) + 1);
    }
    // Some tests set this global flag by hand; left on, it would keep a later test's reindex from
    // starting a pass.
    embeddings_indexing.store(false);
  }

  // An empty digest stands for the right one, that of model_body, which fits both model paths. A
  // test passes its own text to force a mismatch.
  EmbeddingSources sources(const std::string& model_path = "/model.onnx",
                           const std::string& model_digest = "") const {
    return {{server.url(model_path), model_digest.empty() ? test::sha256_hex(model_body) : model_digest},
            {server.url("/tokenizer.json"), test::sha256_hex(tokenizer_body)}};
  }

  // A failed call yields the text "failed" instead of null, so the caller's comparison with
  // nullptr fails as well. Null does not prove that a task began: an unknown model id gets the
  // same answer.
  Json start(const EmbeddingSources& from, std::string_view model = "e5-small") {
    auto answer = download_embeddings(app, model, from);
    EXPECT_TRUE(answer);
    return answer.value_or(Json("failed"));
  }

  // Waits for the task's closing event (the count-th embeddings:changed).
  void wait_changed(size_t count = 1) { ASSERT_TRUE(app.wait_for(EMBEDDINGS_CHANGED_EVENT, count)); }

  // Keeps the order of sending and leaves out embeddings:changed, so back() is the last progress
  // report of the download.
  std::vector<Json> progress() const {
    std::vector<Json> found;
    for (const auto& e : app.events()) {
      if (e.name == EMBEDDINGS_DOWNLOAD_EVENT) found.push_back(e.payload);
    }
    return found;
  }

  // The error text is read only when the expectation fails, because gtest evaluates the streamed
  // message on that path alone.
  Json status() {
    auto answer = embeddings_status(app);
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(Json());
  }

  // The blob holds four bytes although dims says 384. That is enough here, since the tests using
  // it count vectors and do not compare scores. The database lock ends with the function, so the
  // command called next can take it.
  void add_vector(const std::string& job, const std::string& model) {
    auto db = app.state().db.lock();
    ASSERT_TRUE(
        (*db)->execute("INSERT INTO chunk_vectors (job_id, chunk_idx, window_idx, model, dims, vector)"
                       " VALUES (?1, 0, 0, ?2, 384, x'00000000')",
                       job, model));
  }

  // A failed query gives -1, so it cannot pass for a count of 0. The model text is pasted into the
  // SQL and must not contain a single quote.
  int64_t vectors(const std::string& model) {
    auto db = app.state().db.lock();
    return test::query_int(**db, "SELECT COUNT(*) FROM chunk_vectors WHERE model = '" + model + "'")
        .value_or(-1);
  }

  test::FakeApp app;
  LoopbackServer server;
  // Longer than the 100000 bytes sent before the stall, so a stalled download still has 200000
  // bytes to go.
  const std::string model_body = test::pattern_bytes(300000);
  // These 19 bytes are the "downloaded" and "total" expected in the tokenizer's last progress
  // event.
  const std::string tokenizer_body = "{\"tokenizer\": true}";
  // Initialised from app, so it must stay declared after it.
  fs::path folder = app.app_data_dir() / "embeddings" / "e5-small";
};

// Ids are compared exactly, capitals included. A refused id is not an error: the command answers
// null and makes no request.
TEST_F(EmbeddingModelCommands, AnotherModelIdStartsNothing) {
  EXPECT_EQ(start(sources(), "bge-m3"), nullptr);
  EXPECT_EQ(start(sources(), "E5-small"), nullptr);
  // An absence cannot be waited for, so a task started by mistake gets this long to show an event
  // or a request.
  std::this_thread::sleep_for(test::QUIET);
  EXPECT_FALSE(download::is_downloading(app, "e5-small"));
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(*cancel_embeddings_download(app, "e5-small"), nullptr);  // nothing running
}

// Runs in two stages: a stalled download is canceled with 100000 bytes on disk, then a second
// download takes up that part from the path that does not stall.
TEST_F(EmbeddingModelCommands, CancelDuringTheModelKeepsItsPartAndTheNextDownloadResumesIt) {
  EXPECT_EQ(start(sources("/stall.onnx")), nullptr);
  EXPECT_EQ(start(sources("/stall.onnx")), nullptr);  // the second call joins the running one
  ASSERT_TRUE(
      test::eventually([&] { return test::size_if_present(folder / "model.part").value_or(0) >= 100000; }));
  // The wait above accepts any size from 100000 up. This pins the exact size, on which the Range
  // header expected later depends.
  ASSERT_EQ(test::size_if_present(folder / "model.part"), 100000u);
  EXPECT_TRUE(status()["downloading"]);
  EXPECT_EQ(*cancel_embeddings_download(app, "e5-small"), nullptr);
  wait_changed();

  const auto events = progress();
  ASSERT_FALSE(events.empty());
  // The files are fetched one after the other, model first, so a cancel during the model leaves no
  // event that names the tokenizer.
  for (const auto& event : events) {
    EXPECT_EQ(event["model"], "e5-small");
    EXPECT_EQ(event["file"], "model") << event.dump();
  }
  EXPECT_EQ(events.back()["state"], "canceled");
  EXPECT_EQ(app.event_names().back(), EMBEDDINGS_CHANGED_EVENT);
  EXPECT_EQ(server.requests_to("/stall.onnx").size(), 1u);  // one task
  // The cancel ends the whole task, not just the current file: the tokenizer is not even
  // requested.
  EXPECT_TRUE(server.requests_to("/tokenizer.json").empty());
  const Json after = status();
  EXPECT_EQ(after["downloading"], false);
  EXPECT_EQ(after["installed"], false);

  // Starts the event count again, so the next wait_changed() waits for the second download's
  // closing event and not the canceled one's.
  app.clear_events();
  EXPECT_EQ(start(sources()), nullptr);
  wait_changed();
  // Byte offsets start at 0, so with bytes 0 to 99999 in the part the request asks for everything
  // from 100000 on.
  EXPECT_EQ(server.requests_to("/model.onnx").back().header("Range"), "bytes=100000-");
  // Comparing the whole file shows that the kept part and the resumed bytes join without a gap or
  // overlap.
  EXPECT_EQ(test::read_file(folder / "model.onnx"), model_body);
  EXPECT_EQ(test::read_file(folder / "tokenizer.json"), tokenizer_body);
  EXPECT_FALSE(fs::exists(folder / "model.part"));
  std::vector<std::string> seen;  // file and state of each event, repeats folded
  for (const auto& event : progress()) {
    const std::string step = event["file"].get<std::string>() + ":" + event["state"].get<std::string>();
    // The number of "downloading" events depends on how the bytes arrive. Folding equal neighbours
    // leaves only the order of steps, which is fixed.
    if (seen.empty() || seen.back() != step) seen.push_back(step);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"model:downloading", "model:verifying", "model:done",
                                      "tokenizer:downloading", "tokenizer:verifying", "tokenizer:done"}));
  // Comparing the text rather than the values also fixes the key order and the presence of a null
  // "error" on success.
  EXPECT_EQ(
      progress().back().dump(),
      R"({"model":"e5-small","file":"tokenizer","downloaded":19,"total":19,"state":"done","error":null})");
  EXPECT_EQ(status()["installed"], true);

  // Both files present: no progress event, one embeddings:changed.
  app.clear_events();
  EXPECT_EQ(start(sources()), nullptr);
  wait_changed();
  // The closing event has already come; the pause catches a late progress event or a second
  // embeddings:changed.
  std::this_thread::sleep_for(test::QUIET);
  EXPECT_EQ(app.event_names(), std::vector<std::string>{std::string(EMBEDDINGS_CHANGED_EVENT)});
}

TEST_F(EmbeddingModelCommands, AChecksumMismatchOnTheModelFetchesNoTokenizer) {
  // Must exist before the download starts, because the warning is logged by the background task.
  test::LogCapture log(EMBEDDINGS_LOG_TARGET);
  // Has the 64 characters of a SHA-256 in hex, so the download fails on the comparison and not on
  // a malformed digest.
  const std::string wrong(64, 'a');
  EXPECT_EQ(start(sources("/model.onnx", wrong)), nullptr);
  wait_changed();
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["file"], "model");
  EXPECT_EQ(events.back()["state"], "error");
  EXPECT_TRUE(server.requests_to("/tokenizer.json").empty());
  // The message names the source address and the digest actually found, not the expected one.
  const std::string expected = "WARN download of e5-small failed: checksum mismatch from " +
                               server.url("/model.onnx") + ": " + test::sha256_hex(model_body);
  EXPECT_EQ(log.lines(), std::vector<std::string>{expected});
  // The event carries the same text as the log line without its prefix, so the two cannot drift
  // apart unnoticed.
  EXPECT_EQ(events.back()["error"],
            expected.substr(std::string("WARN download of e5-small failed: ").size()));
  // Unlike after a cancel, the part is removed: resuming from bytes that failed the check would
  // fail again.
  EXPECT_FALSE(fs::exists(folder / "model.part"));
  EXPECT_FALSE(download::is_downloading(app, "e5-small"));
}

// An application whose event sink fails once, on the first embeddings:download event in the state
// fail_on (none: never).
struct FailingEmitApp : test::FakeApp {
  // Throws before the base class records the event, so the failed one is missing from events().
  // The flag is set only when name and state both match, and from then on events pass, which lets
  // the task still report its error.
  void emit(std::string_view event, const Json& payload) override {
    if (event == EMBEDDINGS_DOWNLOAD_EVENT && payload["state"] == fail_on && !failed.exchange(true))
      throw std::runtime_error("the event could not be sent");
    FakeApp::emit(event, payload);
  }
  std::string fail_on;
  // Atomic because the download task emits from the background while the test runs in its own
  // thread.
  std::atomic<bool> failed{false};
};

// However the task ends early, its embeddings:download events end with exactly one final event, an
// "error" of the file it was at, and embeddings:changed follows with the key already free.
TEST(EmbeddingsDownloadTask, AnEarlyEndSendsOneFinalEventThenChanged) {
  struct Case {
    const char* name;
    bool folder_blocked;  // a file where the model folder should be
    std::string fail_on;
    std::string error;  // empty: an operating-system text
  };
  // The first case fails before any transfer. In the second the body arrives, the "verifying"
  // event throws, and the exception's text becomes the error of the final event.
  const std::vector<Case> cases{
      {"a model folder that cannot be made", true, "", ""},
      {"a body that throws", false, "verifying", "the event could not be sent"},
  };
  // A case's failed assertion ends only that case.
  auto check = [](const Case& c) {
    // Each case gets its own application and server, so events and the one-time failure do not
    // carry over.
    FailingEmitApp app;
    app.fail_on = c.fail_on;
    app.run_setup();
    LoopbackServer server;
    const std::string body = test::pattern_bytes(1000);
    server.serve("/model.onnx", body);
    server.serve("/tokenizer.json", body);
    // The file takes the very path of the model folder, so creating that folder fails in the
    // operating system.
    if (c.folder_blocked) test::write_file(app.app_data_dir() / "embeddings" / "e5-small", "not a folder");
    const EmbeddingSources sources{{server.url("/model.onnx"), test::sha256_hex(body)},
                                   {server.url("/tokenizer.json"), test::sha256_hex(body)}};

    EXPECT_EQ(*download_embeddings(app, "e5-small", sources), nullptr);
    ASSERT_TRUE(app.wait_for(EMBEDDINGS_CHANGED_EVENT, 1, 10s));
    const auto events = app.events();
    // Guards the index size() - 2 below: with fewer than two events the unsigned subtraction would
    // wrap around.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().name, EMBEDDINGS_CHANGED_EVENT);
    const Json last = events[events.size() - 2].payload;
    EXPECT_EQ(events[events.size() - 2].name, EMBEDDINGS_DOWNLOAD_EVENT);
    EXPECT_EQ(last["file"], "model");
    EXPECT_EQ(last["state"], "error");
    if (c.error.empty()) {
      EXPECT_TRUE(last["error"].get<std::string>().ends_with(")")) << last;  // "(os error N)"
    } else {
      EXPECT_EQ(last["error"], c.error);
    }
    // Covers everything before the last two events. With 5 events i runs from 0 to 2; with exactly
    // 2 the loop is empty. Writing i + 2 avoids an unsigned underflow. No "verifying" appears,
    // since that event threw before it was recorded.
    for (size_t i = 0; i + 2 < events.size(); ++i) EXPECT_EQ(events[i].payload["state"], "downloading");
    EXPECT_FALSE(download::is_downloading(app, "e5-small"));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

TEST_F(EmbeddingModelCommands, StatusAndModelsReportFilesCountsAndFlags) {
  test::insert_job(app.state(), {.id = "a", .status = "done"});
  test::insert_job(app.state(), {.id = "b", .status = "done"});
  {
    // The block ends the lock before status() runs, because the command needs the same connection.
    auto db = app.state().db.lock();
    for (const char* id : {"a", "b"}) {
      ASSERT_TRUE(
          (*db)->execute("INSERT INTO chunks (id, job_id, idx, start_ms, end_ms, text, text_stem)"
                         " VALUES (?1, ?1, 0, 0, 1, 't', 't')",
                         std::string(id)));
    }
  }
  // Both jobs have a chunk, so totalJobs is 2. Only job a has a vector of e5-small, so indexedJobs
  // is 1; the vector of another model does not count.
  add_vector("a", "e5-small");
  add_vector("b", "other");
  EXPECT_EQ(status().dump(),
            R"({"installed":false,"downloading":false,"indexedJobs":1,"totalJobs":2,"indexing":false,)"
            R"("model":"e5-small"})");
  // One byte per file is enough: "installed" reports that both files are present, not that they
  // can be loaded.
  test::write_file(folder / "model.onnx", "m");
  test::write_file(folder / "tokenizer.json", "t");
  embeddings_indexing.store(true);
  EXPECT_EQ(status()["installed"], true);
  EXPECT_EQ(status()["indexing"], true);
  EXPECT_EQ(embedding_models(app)->dump(),
            R"([{"id":"e5-small","title":"multilingual-e5-small","sizeMb":118,"dims":384,"installed":true,)"
            R"("indexedJobs":1,"totalJobs":2}])");

  // An unreadable chunks table: the status fails with the database's text, the listing counts 0.
  {
    auto db = app.state().db.lock();
    ASSERT_TRUE((*db)->exec("DROP TABLE chunks"));
  }
  auto failed = embeddings_status(app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such table: chunks");
  EXPECT_EQ((*embedding_models(app))[0]["totalJobs"], 0);
  // Still 1 with the chunks table gone: only the count that needs that table falls to 0.
  EXPECT_EQ((*embedding_models(app))[0]["indexedJobs"], 1);
}

// Deletion goes by the four known file names and by model id. An extra file in the folder and the
// vectors of another model stay.
TEST_F(EmbeddingModelCommands, DeleteRemovesFilesPartsAndVectorsThenAnnounces) {
  test::insert_job(app.state(), {.id = "a", .status = "done"});
  add_vector("a", "e5-small");
  add_vector("a", "other");
  for (const char* name : {"model.onnx", "model.part", "tokenizer.json", "tokenizer.part", "keep.txt"})
    test::write_file(folder / name, "x");
  // Puts the vector in memory first, so the drop to 0 after the delete shows that the command
  // clears the cache as well as the table.
  search::preload_vectors(app.app_data_dir() / storage::DB_FILE_NAME, "e5-small", 1);
  EXPECT_EQ(search::vectors_in_memory(), 1u);
  EXPECT_EQ(*delete_embeddings(app, "e5-small"), nullptr);
  EXPECT_EQ(search::vectors_in_memory(), 0u);  // no search comes to drop them: the model is gone
  for (const char* name : {"model.onnx", "model.part", "tokenizer.json", "tokenizer.part"})
    EXPECT_FALSE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(folder / "keep.txt"));
  EXPECT_EQ(vectors("e5-small"), 0);
  EXPECT_EQ(vectors("other"), 1);
  EXPECT_EQ(app.event_names(), std::vector<std::string>{std::string(EMBEDDINGS_CHANGED_EVENT)});

  // Nothing installed: still null and announced.
  EXPECT_EQ(*delete_embeddings(app, "e5-small"), nullptr);
  // The events were not cleared in between, so 2 means one announcement for each call.
  EXPECT_EQ(app.count(EMBEDDINGS_CHANGED_EVENT), 2u);
}

// The model text becomes part of a path, so a text that could lead out of the embeddings folder
// must be refused before any file or row is touched.
TEST_F(EmbeddingModelCommands, DeleteTouchesNothingForATextThatIsNotAFolderName) {
  test::insert_job(app.state(), {.id = "a", .status = "done"});
  const fs::path beside = app.app_data_dir() / "x";  // embeddings/../x
  for (const char* name : {"model.onnx", "tokenizer.json"}) test::write_file(beside / name, "keep");
  test::write_file(folder / "model.onnx", "keep");
  // The first text would reach the folder beside, and the empty text or "." the embeddings folder
  // itself. The backslash is refused too, although Linux allows it in a file name.
  for (const char* model : {"../x", "", ".", "..", "a/b", "a\\b", "/x"}) {
    add_vector("a", model);
    EXPECT_EQ(*delete_embeddings(app, model), nullptr) << model;
    EXPECT_EQ(vectors(model), 1) << model;
    // Empties the table, so each text starts with only its own row.
    ASSERT_TRUE(app.state().db.lock().value()->execute("DELETE FROM chunk_vectors"));
  }
  EXPECT_TRUE(fs::exists(beside / "model.onnx"));
  EXPECT_TRUE(fs::exists(beside / "tokenizer.json"));
  EXPECT_TRUE(fs::exists(folder / "model.onnx"));
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(is_plain_folder_name("e5-small"));
  // Leading dots alone do no harm: "." and ".." are refused as whole names, not as prefixes.
  EXPECT_TRUE(is_plain_folder_name("..e5"));
}

TEST_F(EmbeddingModelCommands, ReindexNeedsTheModelAndStartsOnePassAtATime) {
  test::insert_job(app.state(), {.id = "a", .status = "done"});
  add_vector("a", "e5-small");
  // The check for the model comes before the deletion: without the files nothing could rebuild the
  // vectors, so the row must survive.
  auto missing = reindex_embeddings(app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "model_missing");
  EXPECT_EQ(vectors("e5-small"), 1);

  // A pass runs: the vectors go, nothing more starts.
  test::write_file(folder / "model.onnx", "m");
  test::write_file(folder / "tokenizer.json", "t");
  // Stands in for a running pass, without a thread that would have to be stopped.
  embeddings_indexing.store(true);
  EXPECT_EQ(*reindex_embeddings(app), nullptr);
  EXPECT_EQ(vectors("e5-small"), 0);
  std::this_thread::sleep_for(test::QUIET);
  // The command must leave the flag alone here, since it belongs to the pass already running.
  EXPECT_TRUE(embeddings_indexing.load());
  EXPECT_TRUE(app.events().empty());

  // No pass: one starts (here it fails at once: no runtime library), releases the flag and announces.
  embeddings_indexing.store(false);
  EXPECT_EQ(*reindex_embeddings(app), nullptr);
  wait_changed();
  // Polled, so the test does not depend on whether the flag or the event comes first.
  EXPECT_TRUE(test::eventually([] { return !embeddings_indexing.load(); }));
}

}  // namespace
}  // namespace zaltrin::embeddings
