/*
 * These tests call the queue commands directly against a fake app and then read back what changed:
 * job rows in the database, the running and stop flags, the run list, the current backend and the
 * recorded events. Starting checks for a model first, then requeues rows and sets or clears the
 * run list. Removal returns staged work, which core::answer_here carries out on the spot, so a
 * test can also look at the state in between. The removal tests extend the queue fixture with a
 * temporary storage folder named in the saved settings.
 */
#include <gtest/gtest.h>

#include "commands/job_commands.h"
#include "storage/settings/job_recognition.h"
#include "storage/settings/settings_store.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "util/log.h"
#include "worker/queue/job_state.h"
#include "worker/queue/queue_commands.h"

namespace zaltrin::worker {
namespace {

using test::FakeApp;
using test::insert_job;
using test::job_status;

// GoogleTest builds a new fixture object for each test, so rows, flags and events never carry over
// from one to the next.
class QueueCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { app.run_setup(); }
  core::AppState& state() { return app.state(); }
  FakeApp app;
};

// The model check comes before any write: the failed row keeps its status and the flag stays down.
// All three ways to start give the same error.
TEST_F(QueueCommandsTest, StartQueueWithoutAModelChangesNothing) {
  insert_job(state(), {.id = "f", .status = "failed", .error_code = "asr_failed"});
  auto answer = start_queue(app);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "model_missing");
  EXPECT_EQ(job_status(state(), "f"), "failed");
  EXPECT_FALSE(state().queue_running);
  EXPECT_EQ(start_job(app, "f").error(), "model_missing");
  EXPECT_EQ(start_jobs(app, {"f"}).error(), "model_missing");
}

// A job with a model of its own starts when that model is installed, though the settings' is not.
TEST_F(QueueCommandsTest, AJobStartsWhenTheModelItRunsWithIsInstalled) {
  test::install_whisper_model(app.app_data_dir());  // the first Whisper model only
  {
    // The guard ends with this block, so the test no longer holds the database when the commands
    // below run.
    auto db = state().db.lock();
    auto settings = storage::load_settings(**db, app.app_data_dir());
    settings.engine = "parakeet-v3";
    ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
  }
  insert_job(state(), {.id = "plain", .status = "failed"});
  insert_job(state(), {.id = "own", .status = "failed"});
  // Only the second value is set, and it is all that tells "own" from "plain", which falls back on
  // the settings' engine.
  ASSERT_TRUE(
      storage::store_job_recognition(**state().db.lock(), "own", {std::nullopt, "turbo-q5"}).has_value());

  EXPECT_EQ(start_queue(app).error(), "model_missing");
  EXPECT_EQ(start_job(app, "plain").error(), "model_missing");
  EXPECT_EQ(start_jobs(app, {"plain"}).error(), "model_missing");
  EXPECT_EQ(job_status(state(), "plain"), "failed");
  EXPECT_TRUE(start_job(app, "own").has_value());
  // One startable job is enough for the whole list to be accepted, so "plain" is queued here
  // although it was refused alone above.
  EXPECT_TRUE(start_jobs(app, {"plain", "own"}).has_value()) << "the job without its model fails as it runs";
  EXPECT_EQ(job_status(state(), "plain"), "queued");
}

TEST_F(QueueCommandsTest, StartQueueRequeuesFailedAndCanceledOnly) {
  test::install_whisper_model(app.app_data_dir());
  insert_job(state(),
             {.id = "f", .status = "failed", .progress = 0.5, .error_code = "asr_failed", .finished_at = 5});
  insert_job(state(), {.id = "c", .status = "canceled", .progress = 0.3});
  // The control row: a finished job must come through a whole-queue start untouched.
  insert_job(state(), {.id = "d", .status = "done", .progress = 1.0, .finished_at = 9});
  **state().run_list.lock() = std::vector<std::string>{"x"};
  ASSERT_TRUE(start_queue(app).has_value());
  for (const char* id : {"f", "c"}) {
    auto job = **load_job_by_id(**state().db.lock(), id);
    EXPECT_EQ(job.status, "queued") << id;
    EXPECT_EQ(job.progress, 0.0);
    EXPECT_FALSE(job.error_code || job.error_message || job.finished_at);
  }
  EXPECT_EQ(job_status(state(), "d"), "done");
  EXPECT_TRUE(state().queue_running);
  // This asks for no list at all. An empty vector would still be a set optional and fail the
  // check.
  EXPECT_FALSE(**state().run_list.lock());
  EXPECT_TRUE(app.events().empty());
}

// Naming a job overrides its "done" status, unlike start_queue, and the run list then holds just
// the ids asked for.
TEST_F(QueueCommandsTest, StartJobRerunsEvenADoneJob) {
  test::install_whisper_model(app.app_data_dir());
  insert_job(state(), {.id = "d", .status = "done", .progress = 1.0, .finished_at = 9});
  ASSERT_TRUE(start_job(app, "d").has_value());
  EXPECT_EQ(job_status(state(), "d"), "queued");
  EXPECT_EQ(**state().run_list.lock(), std::vector<std::string>{"d"});
  // An unknown id is no error.
  EXPECT_TRUE(start_job(app, "no-such-job").has_value());
  ASSERT_TRUE(start_jobs(app, {"d", "d"}).has_value());
  // The list is replaced, not appended to, and repeated ids are kept: after {"d"}, asking for "d"
  // twice gives exactly two entries.
  EXPECT_EQ(**state().run_list.lock(), (std::vector<std::string>{"d", "d"}));
}

TEST_F(QueueCommandsTest, ListJobsShowsEveryJobAndTheQueueState) {
  insert_job(state(), {.id = "b", .created_at = 2});
  insert_job(state(), {.id = "a", .created_at = 1});
  auto answer = list_jobs(app);
  ASSERT_TRUE(answer.has_value());
  // Comparing the dumped text pins the key order, which lookups by name would not: "jobs" opens
  // the answer and "id" opens the first row.
  EXPECT_EQ(answer->dump().substr(0, 16), R"({"jobs":[{"id":")");
  // "b" was inserted first, yet "a" with the lower created_at leads, so rows do not come in
  // insertion order.
  EXPECT_EQ((*answer)["jobs"][0]["id"], "a");
  EXPECT_EQ((*answer)["jobs"].size(), 2u);
  EXPECT_EQ((*answer)["state"], "idle");
  state().queue_running = true;
  EXPECT_EQ((*list_jobs(app))["state"], "running");

  // A poisoned lock must come back as an error value. This goes last because the database cannot
  // be listed afterwards.
  state().db.poison_for_test();
  EXPECT_EQ(list_jobs(app).error(), "poisoned lock: another task failed inside");
}

TEST_F(QueueCommandsTest, StopQueueClearsTheFlagAndTheBackend) {
  state().queue_running = true;
  **state().current_backend.lock() = "CPU";
  ASSERT_TRUE(stop_queue(app).has_value());
  EXPECT_FALSE(state().queue_running);
  EXPECT_TRUE(state().stop_requested);
  EXPECT_FALSE(**state().current_backend.lock());
  EXPECT_TRUE(app.events().empty());
}

// Each condition is missing in turn (model, then jobs with a count of 0, then the setting) before
// a call that has all three.
TEST_F(QueueCommandsTest, AutoStartNeedsJobsTheSettingAndAModel) {
  auto settings = storage::load_settings(**state().db.lock(), app.app_data_dir());
  settings.watch_auto_start = true;
  auto_start_queue(app, settings, 2);  // no model yet
  EXPECT_FALSE(state().queue_running);
  test::install_whisper_model(app.app_data_dir());
  settings = storage::load_settings(**state().db.lock(), app.app_data_dir());
  // Set again because the reload reads the saved settings, and the earlier change was made only in
  // memory.
  settings.watch_auto_start = true;
  auto_start_queue(app, settings, 0);
  EXPECT_FALSE(state().queue_running);
  settings.watch_auto_start = false;
  auto_start_queue(app, settings, 2);
  EXPECT_FALSE(state().queue_running);
  settings.watch_auto_start = true;
  **state().run_list.lock() = std::vector<std::string>{"x"};
  auto_start_queue(app, settings, 2);
  EXPECT_TRUE(state().queue_running);
  EXPECT_FALSE(**state().run_list.lock());
  // Exactly one event over the whole test, so the three refused calls sent none. A plain
  // start_queue sends none either.
  EXPECT_EQ(app.count("queue:changed"), 1u);
}

class RemoveJobTest : public QueueCommandsTest {
 protected:
  // The base set-up has to run first, since the settings are loaded from the database it prepares.
  void SetUp() override {
    QueueCommandsTest::SetUp();
    auto db = state().db.lock();
    auto settings = storage::load_settings(**db, app.app_data_dir());
    settings.storage_dir = (files.path() / "Storage").string();
    ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
  }
  // Writes a real file and a job pointing at it. Tests that need the file absent, or a folder in
  // its place, insert the row themselves.
  std::filesystem::path add(const std::string& id, const std::filesystem::path& file) {
    test::write_file(file, "audio");
    insert_job(state(), {.id = id, .source_path = file.string()});
    return file;
  }
  test::TempDir files;
};

TEST_F(RemoveJobTest, RemovesTheRowsAndOnlyFilesInsideTheStorageFolder) {
  struct Case {
    std::string source;
    std::optional<bool> delete_file;
    bool file_gone;
  };
  const std::string storage = (files.path() / "Storage").string();
  // Comparing path text is not enough: "Storage/../escape.wav" begins with the storage path but
  // resolves beside it, and "Storagex" merely shares its first letters. Both files must stay.
  const std::vector<Case> cases = {
      {storage + "/inside.wav", true, true},
      {storage + "/sub/deep.wav", true, true},
      {storage + "/kept.wav", false, false},
      {storage + "/kept2.wav", std::nullopt, false},
      {(files.path() / "outside.wav").string(), true, false},
      {storage + "/../escape.wav", true, false},
      {(files.path() / "storage" / "case.wav").string(), true, false},  // another folder on Linux
      {storage + "x/neighbour.wav", true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "j" + std::to_string(n++);
    const auto file = add(id, c.source);
    test::insert_transcript(state(), id, "[]");
    // An unset choice counts as false, so kept2.wav stays. The row goes in every case, whatever
    // happens to the file.
    ASSERT_TRUE(core::answer_here(commands::remove_job(app, id, c.delete_file.value_or(false))).has_value());
    EXPECT_EQ(job_status(state(), id), "") << c.source;
    EXPECT_EQ(!std::filesystem::exists(file), c.file_gone) << c.source;
  }
  auto db = state().db.lock();
  auto count = (*db)->prepare("SELECT count(*) FROM transcripts");
  ASSERT_TRUE(*count->step());
  // Transcripts go with their jobs, including those whose recording was kept.
  EXPECT_EQ(count->get_int64(0), 0);
}

// A link in the storage folder to a folder elsewhere: the recording it leads to was never copied, and
// stays with the job gone.
TEST_F(RemoveJobTest, ARecordingReachedThroughALinkOutOfTheStorageFolderStays) {
  const auto elsewhere = files.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directories(files.path() / "Storage");
  std::filesystem::create_directory_symlink(elsewhere, files.path() / "Storage" / "linked");
  // The file is written through the link, so it really lands in "elsewhere", though its path reads
  // as inside the storage folder.
  add("linked", files.path() / "Storage" / "linked" / "talk.wav");
  ASSERT_TRUE(core::answer_here(commands::remove_job(app, "linked", true)).has_value());
  EXPECT_EQ(job_status(state(), "linked"), "");
  EXPECT_EQ(test::read_file(elsewhere / "talk.wav"), "audio");
}

// With its recording, the job goes on the recording's lane, the row first: a call that never runs there
// (its lane could not be had, and the call was answered with that error) leaves the job and its file.
TEST_F(RemoveJobTest, TheJobGoesWithItsRecordingOnTheRecordingsLane) {
  const auto file = add("lane", files.path() / "Storage" / "lane.wav");
  auto staged = commands::remove_job(app, "lane", true);
  // Holding FolderWork means nothing has been done yet, which the next two checks confirm for both
  // row and file.
  ASSERT_TRUE(std::holds_alternative<core::FolderWork>(staged));
  EXPECT_EQ(job_status(state(), "lane"), "queued");
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_TRUE(core::answer_here(std::move(staged)).has_value());
  EXPECT_EQ(job_status(state(), "lane"), "");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RemoveJobTest, UnknownIdAndMissingFileStillAnswerNull) {
  EXPECT_EQ(*core::answer_here(commands::remove_job(app, "nope", true)), nullptr);
  // Inserted without add(), which would create the file. A recording already gone must not keep
  // the row from being removed.
  insert_job(state(), {.id = "gone", .source_path = (files.path() / "Storage" / "gone.wav").string()});
  EXPECT_EQ(*core::answer_here(commands::remove_job(app, "gone", true)), nullptr);
  EXPECT_EQ(job_status(state(), "gone"), "");
}

// Only a regular file is deleted: an (empty) folder at the recording's path stays, with a warning.
TEST_F(RemoveJobTest, AFolderAtTheRecordingsPathStays) {
  // The folder is left empty on purpose: std::filesystem::remove deletes empty folders, so a
  // filled one would not show that the file type is checked.
  const auto folder = files.path() / "Storage" / "folder.wav";
  std::filesystem::create_directories(folder);
  insert_job(state(), {.id = "dir", .source_path = folder.string()});
  test::TempDir logs;
  util::init_logging(logs.path(), false);
  const auto answer = core::answer_here(commands::remove_job(app, "dir", true));
  // Logging is shut down before the log is read, and before the first ASSERT, which would return
  // from the test and leave it running.
  util::shutdown_logging();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, nullptr);
  EXPECT_EQ(job_status(state(), "dir"), "");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // 21 is the number Linux gives EISDIR, so the expected text is tied to that platform.
  EXPECT_NE(test::read_file(logs / "Zaltrin.log")
                .find("[jobs][WARN] cannot delete " + folder.string() + ": Is a directory (os error 21)"),
            std::string::npos);
}

TEST_F(QueueCommandsTest, StopCurrentAsksTheJobToStop) {
  **state().current_backend.lock() = "CPU";
  // Stopping must still answer null and raise the flag when the backend's lock is unusable.
  state().current_backend.poison_for_test();
  EXPECT_EQ(*commands::stop_current(app), nullptr);
  EXPECT_TRUE(state().stop_requested);
}

}  // namespace
}  // namespace zaltrin::worker
