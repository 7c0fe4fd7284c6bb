// A running queue survives the back end being killed at random moments: the database stays whole, no job
// is lost, duplicated or left "running", no engine outlives the back end, and one last uninterrupted run
// finishes every job with its transcript and index. A kill during a copy into the storage folder leaves
// nothing there that a later import takes for a finished copy. The moments come from a fixed seed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/eventually.h"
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
  EXPECT_TRUE(test::eventually(
      [&] {
        const auto jobs = session->call("list_jobs")["ok"]["jobs"];
        bool all_done = jobs.size() == JOBS;
        for (const auto& job : jobs) all_done = all_done && job["status"] == "done";
        return all_done;
      },
      100ms));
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

// ---- a kill during a copy into the storage folder ------------------------------------------------------

constexpr int COPY_KILLS = 6;
constexpr uint32_t RECORDING_DATA_BYTES = 32 * 1024 * 1024;  // long enough to be caught while it copies

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A WAV whose samples all differ from their neighbours, so a short or shifted copy never matches it.
void write_long_recording(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << test::canonical_header(RECORDING_DATA_BYTES);
  std::string block(1024 * 1024, '\0');
  for (uint32_t offset = 0; offset < RECORDING_DATA_BYTES; offset += block.size()) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((offset + i) * 7 % 251);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  return entries;
}

// A new file of the folder that is a copy not yet finished: a part file (hidden, written or being
// flushed), or any file that is not the recording's size yet.
bool copy_in_progress(const fs::path& folder, uint64_t whole_bytes, const std::vector<fs::path>& before) {
  for (const auto& entry : entries_of(folder)) {
    if (std::find(before.begin(), before.end(), entry) != before.end()) continue;
    if (entry.filename().string().starts_with(".")) return true;
    std::error_code ec;
    if (fs::file_size(entry, ec) != whole_bytes && !ec) return true;
  }
  return false;
}

TEST_F(CrashRestart, KillsDuringACopyLeaveNoPartialFileTakenForACopy) {
  const fs::path storage_dir = home.path() / "storage";
  const fs::path recording = home.path() / "long.wav";
  write_long_recording(recording);
  const std::string original = file_bytes(recording);
  {
    auto db = storage::open_db(db_path);
    ASSERT_TRUE(db.has_value());
    auto settings = storage::load_settings(*db, data);
    settings.storage_dir = storage_dir.string();
    settings.copy_manual = true;
    ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
  }
  util::Json add = util::Json::object();
  add["paths"] = util::Json::array({recording.string()});

  // Every file under its final name in the storage folder is a whole copy, and so is every job's file.
  auto expect_only_whole_copies = [&](const std::string& when) {
    for (const auto& entry : entries_of(storage_dir)) {
      if (entry.filename().string().starts_with(".")) continue;  // a part file, never taken for a copy
      EXPECT_TRUE(file_bytes(entry) == original) << entry << " is not a whole copy " << when;
    }
    auto db = storage::open_db(db_path);
    ASSERT_TRUE(db.has_value());
    auto query = db->prepare("SELECT source_path FROM jobs WHERE source_path LIKE '%long%'");
    while (query && *query->step())
      EXPECT_TRUE(file_bytes(query->get_text(0)) == original) << query->get_text(0) << " of a job " << when;
  };

  std::mt19937 random(20261215);
  int caught_copying = 0;
  for (int kill_number = 0; kill_number < COPY_KILLS; ++kill_number) {
    auto session = start();
    ASSERT_TRUE(session->ready());
    const auto before = entries_of(storage_dir);
    const int id = session->send("add_paths", add);
    // The moment: a seeded delay after the copy has begun, or after the import's answer when the copy was
    // made before and none is needed. A busy machine may take seconds to start the import, so the wait
    // ends on one of the two, not on a clock.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool copying = copy_in_progress(storage_dir, original.size(), before);
    while (!copying && !session->answer(id, 1ms) && std::chrono::steady_clock::now() < deadline)
      copying = copy_in_progress(storage_dir, original.size(), before);
    caught_copying += copying ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(0, 60)(random)));
    ASSERT_EQ(kill(session->pid(), SIGKILL), 0);
    session.reset();
    expect_only_whole_copies("after kill " + std::to_string(kill_number));
  }
  EXPECT_GT(caught_copying, 0) << "no kill landed during a copy";

  // A last import, not interrupted: one job, its file a whole copy under the recording's own name.
  auto session = start();
  const auto added = session->call("add_paths", add);
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  EXPECT_EQ(session->close(), 0);
  expect_only_whole_copies("after the last import");
  auto db = storage::open_db(db_path);
  ASSERT_TRUE(db.has_value());
  auto query = db->prepare("SELECT source_path FROM jobs WHERE source_path LIKE '%long%'");
  std::vector<std::string> paths;
  while (query && *query->step()) paths.push_back(query->get_text(0));
  EXPECT_EQ(paths, std::vector<std::string>{(storage_dir / "long.wav").string()});
}

}  // namespace
}  // namespace zaltrin::worker
