// A job is kept for a path where nothing stands yet; later a named pipe appears there. Opening it to read
// would wait for a writer for ever: the waveform command on the command thread, the worker in the job's
// decode, the recording-time back-fill at every start under the database lock, and every command behind
// them. Each is refused at once and every command answers. The deadline only catches a wait; answers come
// at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "storage/db/database.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct PipeWhereARecordingWas : ::testing::Test {
  TempDir home;
  fs::path data = home / "data" / "ru.zaltrin.desktop";
  fs::path recording = home / "in" / "meeting.wav";

  // Asks list_jobs until `reached` holds for the first job: false when list_jobs goes unanswered or the
  // job does not get there in time.
  static bool first_job_reaches(HeadlessSession& session,
                                const std::function<bool(const util::Json&)>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + PIPE_WAIT_DEADLINE;
    while (std::chrono::steady_clock::now() < deadline) {
      auto jobs = session.call("list_jobs", util::Json::object(), PIPE_WAIT_DEADLINE);
      if (!jobs.contains("ok")) return false;
      if (reached(jobs["ok"]["jobs"][0])) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  static bool answers(HeadlessSession& session, const std::string& cmd) {
    return session.call(cmd, util::Json::object(), PIPE_WAIT_DEADLINE).contains("ok");
  }
};

TEST_F(PipeWhereARecordingWas, TheWaveformIsNullAndOtherCommandsAnswerMeanwhile) {
  fs::create_directories(recording.parent_path());
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.call("add_paths", {{"paths", {recording.string()}}})["ok"]["added"], 1);
  const std::string id = session.call("list_jobs")["ok"]["jobs"][0]["id"];
  make_named_pipe(recording);

  const int waveform = session.send("job_waveform", {{"id", id}});
  ASSERT_TRUE(answers(session, "list_jobs"));
  ASSERT_TRUE(answers(session, "runtime_info"));
  const auto answer = session.answer(waveform, PIPE_WAIT_DEADLINE);
  ASSERT_TRUE(answer.has_value()) << "job_waveform waits on the pipe";
  EXPECT_EQ((*answer)["ok"], nullptr) << *answer;
  EXPECT_EQ(session.close(), 0);
}

TEST_F(PipeWhereARecordingWas, AStartedJobFailsAsUnreadableAudio) {
  queue_whisper_job(data, "job1", recording, "ru");
  install_whisper_model(data);
  {
    // A recording time of its own, so that the start-up back-fill leaves the job alone.
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->execute("UPDATE jobs SET recorded_at = 1").has_value());
  }
  make_named_pipe(recording);
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());

  EXPECT_EQ(session.call("start_job", {{"id", "job1"}}, PIPE_WAIT_DEADLINE)["ok"], nullptr);
  util::Json job;
  ASSERT_TRUE(first_job_reaches(session, [&](const util::Json& now) {
    job = now;
    return now["status"] == "failed";
  })) << job;
  EXPECT_EQ(job["errorCode"], "audio_failed");
  EXPECT_EQ(job["errorMessage"], "not a regular file");
  EXPECT_TRUE(answers(session, "runtime_info"));
  EXPECT_EQ(session.close(), 0);
}

TEST_F(PipeWhereARecordingWas, ARestartAnswersWhileTheRecordingTimeIsFilledIn) {
  fs::create_directories(recording.parent_path());
  {
    HeadlessSession first(home.path());
    ASSERT_TRUE(first.ready());
    ASSERT_EQ(first.call("add_paths", {{"paths", {recording.string()}}})["ok"]["added"], 1);
    EXPECT_EQ(first.call("list_jobs")["ok"]["jobs"][0]["recordedAt"],
              nullptr);  // nothing to take a time from
    EXPECT_EQ(first.close(), 0);
  }
  make_named_pipe(recording);
  const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, recording.c_str(), times, 0), 0);

  HeadlessSession second(home.path());
  ASSERT_TRUE(second.ready());
  util::Json job;
  ASSERT_TRUE(first_job_reaches(second, [&](const util::Json& now) {
    job = now;
    return !now["recordedAt"].is_null();
  })) << job;
  EXPECT_EQ(job["recordedAt"], 1'600'000'000'000);  // its modification time: the pipe is never opened
  EXPECT_TRUE(answers(second, "runtime_info"));
  EXPECT_EQ(second.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
