#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "storage/database.h"
#include "storage/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/headless_session.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {
namespace fs = std::filesystem;

void make_tone(const fs::path& out) {
  ASSERT_TRUE(ffmpeg_make("sine=frequency=440:sample_rate=8000:duration=1", {}, out)) << out;
}

TEST(HeadlessImport, AddPathsCreatesJobsInByteOrderOnce) {
  TempDir home;
  const fs::path in = home / "in";
  make_tone(in / "b.wav");
  make_tone(in / "A.mp3");
  make_tone(in / "sub" / "c.flac");
  write_file(in / "notes.txt", "not audio");

  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  auto reply = session.call("add_paths", {{"paths", {in.string()}}});
  EXPECT_EQ(reply["ok"].dump(), R"({"added":3,"skipped":[]})") << reply.dump();
  EXPECT_EQ(session.events("copy:done").size(), 1u);
  EXPECT_EQ(session.events("queue:changed").size(), 1u);

  auto listed = session.call("list_jobs");
  std::vector<std::pair<std::string, std::string>> jobs;  // (id, path)
  for (const auto& job : listed["ok"]["jobs"]) jobs.emplace_back(job["id"], job["sourcePath"]);
  std::sort(jobs.begin(), jobs.end());  // ids are time-ordered
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].second, (in / "A.mp3").string());
  EXPECT_EQ(jobs[1].second, (in / "b.wav").string());
  EXPECT_EQ(jobs[2].second, (in / "sub" / "c.flac").string());

  reply = session.call("add_paths", {{"paths", {in.string()}}});
  EXPECT_EQ(reply["ok"].dump(), R"({"added":0,"skipped":[]})");
  EXPECT_EQ(session.events("copy:done").size(), 2u);
  EXPECT_EQ(session.events("queue:changed").size(), 1u);
  EXPECT_EQ(session.call("cancel_copy")["ok"], nullptr);
  EXPECT_EQ(session.close(), 0);
}

// cancel_copy does not wait behind the add_paths whose copy it stops.
TEST(HeadlessImport, CancelCopyReachesTheRunningImport) {
  TempDir home;
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  const fs::path store = home / "store";
  {
    auto db = storage::open_db((fs::create_directories(data), data / "zlt.db"));
    ASSERT_TRUE(db.has_value());
    auto settings = storage::load_settings(*db, data);
    settings.copy_manual = true;
    settings.storage_dir = store.string();
    ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
  }
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    write_file(home / "in" / name, "");
    fs::resize_file(home / "in" / name, 1ULL << 30);  // sparse
  }

  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const int import = session.send("add_paths", {{"paths", {(home / "in").string()}}});
  ASSERT_TRUE(session.wait_event("copy:progress"));
  EXPECT_EQ(session.call("cancel_copy", util::Json::object(), std::chrono::seconds(5))["ok"], nullptr);
  auto reply = session.answer(import);
  ASSERT_TRUE(reply.has_value());
  EXPECT_LT((*reply)["ok"]["added"].get<int>(), 3) << reply->dump();
  for (const auto& entry : fs::directory_iterator(store)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
  EXPECT_EQ(session.close(), 0);
}

// Ends every wait of a reader on a named pipe, for as long as it lives: a writer comes and goes at once,
// so each opening of the pipe for reading returns and reads its end.
class PipeFeeder {
 public:
  explicit PipeFeeder(fs::path pipe)
      : thread_([this, pipe = std::move(pipe)] {
          while (!stop_) {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~PipeFeeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// An import that takes long keeps no other command waiting. Here the import waits on a recording that
// does not arrive (a named pipe nobody writes to yet): get_settings answers meanwhile, and the import
// answers and reports as usual once the pipe ends.
TEST(HeadlessImport, OtherCommandsAnswerWhileAnImportRuns) {
  TempDir home;
  const fs::path in = home / "in";
  make_tone(in / "a.wav");
  const fs::path pipe = in / "b.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const int import = session.send("add_paths", {{"paths", {in.string()}}});
  const auto settings = session.call("get_settings", util::Json::object(), std::chrono::seconds(20));
  EXPECT_TRUE(settings.contains("ok")) << settings;
  EXPECT_FALSE(session.answer(import, std::chrono::milliseconds(0)).has_value())
      << "the import ended before the pipe did";

  PipeFeeder feeder(pipe);
  auto reply = session.answer(import);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ok"].dump(), R"({"added":2,"skipped":[]})");
  EXPECT_EQ(session.events("copy:done").size(), 1u);
  EXPECT_EQ(session.events("queue:changed").size(), 1u);
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
