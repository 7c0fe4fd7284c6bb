/*
 * Runs the headless program against a watched folder on disk, with one recording there before it
 * starts and another written while it runs, and expects a job for the second alone. The settings
 * go into the database before the start, and the test then polls that same file to learn when the
 * watching has begun.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "storage/settings/watch_folder.h"
#include "support/headless_session.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {
namespace fs = std::filesystem;

// Polls the database file until the query answers a count above 0; false after the deadline.
bool wait_for_rows(const fs::path& db_path, const std::string& sql, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    // Opened anew each round; a failed open or query counts as no rows yet and is tried again
    // until the deadline.
    auto db = storage::open_db(db_path);
    if (db && query_int(*db, sql).value_or(0) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

// The watcher at its real timings: a 5 s tick, a 5 s interval and the 10 s stability window.
TEST(HeadlessWatch, ARecordingThatArrivesInAWatchedFolderBecomesAJob) {
  TempDir home;
  const fs::path in = home / "in";
  write_file(in / "old.wav", "present before watching");
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  const fs::path db_path = data / "zlt.db";
  {
    // This block ends before the session starts, so the test's own connection is gone by then.
    fs::create_directories(data);
    auto db = storage::open_db(db_path);
    ASSERT_TRUE(db.has_value());
    const std::vector<storage::WatchFolder> folders{{in.string(), false, false, false}};
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"watch_enabled", "1"},
             {"watch_interval", "5"},
             {"watch_folders", storage::watch_folders_to_json(folders).dump()}}) {
      ASSERT_TRUE(storage::set_setting(*db, key, value).has_value());
    }
  }

  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  // Without this wait new.wav could land before the folder is registered and pass for a file
  // present from the start, like old.wav.
  ASSERT_TRUE(wait_for_rows(db_path, "SELECT COUNT(*) FROM watched_folders", PATIENCE));
  write_file(in / "new.wav", "arrived while watching");
  ASSERT_TRUE(session.wait_event("queue:changed", 1));

  auto listed = session.call("list_jobs");
  // A job for old.wav too would make this 2.
  ASSERT_EQ(listed["ok"]["jobs"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"]["jobs"][0]["sourcePath"], (in / "new.wav").string());
  EXPECT_EQ(session.close(), 0);
  EXPECT_NE(read_file(data / "logs" / "Zaltrin.log").find("[watch][INFO] added " + (in / "new.wav").string()),
            std::string::npos);
}

}  // namespace
}  // namespace zaltrin::test
