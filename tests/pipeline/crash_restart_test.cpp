// A running queue survives the back end being killed at random moments: the database stays whole, no job
// is lost, duplicated or left "running", no engine outlives the back end, and one last uninterrupted run
// finishes every job with its transcript and index. The moments come from a fixed seed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "storage/database.h"
#include "storage/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/fake_engine.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace zaltrin::worker {
namespace {

namespace fs = std::filesystem;
namespace fake = test::fake;
using namespace std::chrono_literals;

constexpr int JOBS = 4;
constexpr int KILLS = 12;

// A slow recogniser: a progress line, a pause, then its result file.
util::Json slow_whisper() {
  return fake::scenario(
      {fake::err("progress = 10%"), fake::sleep_ms(700),
       fake::write_file("{after:-of}.json",
                        R"({"result": {"language": "en"}, "transcription": [)"
                        R"({"offsets": {"from": 0, "to": 900}, "text": " Hello there."}]})")});
}

std::vector<std::pair<std::string, std::string>> job_rows(storage::Database& db) {
  auto query = db.prepare("SELECT id, status FROM jobs ORDER BY id");
  std::vector<std::pair<std::string, std::string>> rows;
  while (query && *query->step()) rows.emplace_back(query->get_text(0), query->get_text(1));
  return rows;
}

int64_t count(storage::Database& db, const std::string& sql) {
  auto query = db.prepare(sql);
  return query && *query->step() ? query->get_int64(0) : -1;
}

class CrashRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data);
    test::install_fake_engine(resources / "whisper", "whisper-cli", slow_whisper());
    test::install_whisper_model(data);
    auto db = storage::open_db(db_path);
    ASSERT_TRUE(db.has_value());
    auto settings = storage::load_settings(*db, data);
    settings.engine = "whisper";
    settings.diarization = false;
    ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
    for (int i = 0; i < JOBS; ++i) {
      const fs::path recording = home.path() / ("rec" + std::to_string(i) + ".wav");
      test::write_wav_s16(recording, 16000, 1, std::vector<int16_t>(32000, 1000));
      test::insert_job(
          *db, {.id = "job" + std::to_string(i), .created_at = i + 1, .source_path = recording.string()});
    }
  }

  std::unique_ptr<test::HeadlessSession> start() {
    auto session = std::make_unique<test::HeadlessSession>(
        home.path(), std::vector<std::string>{}, std::vector<std::string>{"--resources", resources.string()});
    EXPECT_TRUE(session->ready());
    return session;
  }

  std::vector<int> engine_pids() { return test::FakeEngine(resources / "whisper" / "whisper-cli").pids(); }

  test::TempDir home;
  fs::path resources = home.path() / "resources";
  fs::path data = home.path() / "data" / "ru.zaltrin.desktop";
  fs::path db_path = data / "zlt.db";
};

TEST_F(CrashRestart, KillsDuringARunningQueueLoseNothing) {
  std::mt19937 random(20261214);
  for (int kill_number = 0; kill_number < KILLS; ++kill_number) {
    auto session = start();
    ASSERT_TRUE(session->ready());
    EXPECT_TRUE(session->call("start_queue").contains("ok"));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(50, 1000)(random)));
    ASSERT_EQ(kill(session->pid(), SIGKILL), 0);
    session.reset();
    for (const int pid : engine_pids()) EXPECT_TRUE(test::becomes_gone(pid)) << "engine " << pid << " left";
  }

  {
    auto db = storage::open_db(db_path);
    ASSERT_TRUE(db.has_value());
    auto check = db->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && *check->step());
    EXPECT_EQ(check->get_text(0), "ok");
    EXPECT_EQ(job_rows(*db).size(), static_cast<size_t>(JOBS));
  }

  // A start puts an interrupted job back in the queue; the last run is not interrupted.
  auto session = start();
  const auto listed = session->call("list_jobs");
  for (const auto& job : listed["ok"]["jobs"]) {
    EXPECT_NE(job["status"], "running") << job.dump();
  }
  EXPECT_TRUE(session->call("start_queue").contains("ok"));
  bool all_done = false;
  for (int i = 0; i < 600 && !all_done; ++i) {
    std::this_thread::sleep_for(100ms);
    const auto jobs = session->call("list_jobs")["ok"]["jobs"];
    all_done = jobs.size() == JOBS;
    for (const auto& job : jobs) all_done = all_done && job["status"] == "done";
  }
  EXPECT_TRUE(all_done);
  EXPECT_EQ(session->close(), 0);

  auto db = storage::open_db(db_path);
  ASSERT_TRUE(db.has_value());
  std::set<std::string> ids;
  for (const auto& [id, status] : job_rows(*db)) {
    ids.insert(id);
    EXPECT_EQ(status, "done") << id;
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(JOBS));
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM transcripts"), JOBS);
  EXPECT_EQ(count(*db, "SELECT COUNT(DISTINCT job_id) FROM chunks"), JOBS);
}

}  // namespace
}  // namespace zaltrin::worker
