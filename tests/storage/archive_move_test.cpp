#include "storage/mark/archive_move.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "storage/mark/copy_digest.h"
#include "storage/mark/storage_mark.h"
#include "support/jobs.h"
#include "support/temp_dir.h"

namespace zaltrin::storage {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> job_paths(Database& db) {
  auto rows = db.prepare("SELECT source_path FROM jobs ORDER BY id");
  std::vector<std::string> paths;
  while (*rows->step()) paths.push_back(rows->get_text(0));
  return paths;
}

void set_digest(Database& db, const std::string& id, const fs::path& file) {
  ASSERT_TRUE(
      db.execute("UPDATE jobs SET sample_digest = ?1 WHERE id = ?2", *sampled_digest_of(file.string()), id)
          .has_value());
}

// A kill at any moment of the re-pointing, from before the first row to after the commit, leaves every job
// at its old path or at its new one, all of them together.
TEST(ArchiveMove, AKillAtAnyMomentLeavesEveryJobAtItsOldPathOrItsNewOne) {
  constexpr size_t JOBS = 6;
  for (const size_t kill_at : {size_t{0}, size_t{1}, JOBS / 2, JOBS - 1, JOBS}) {
    test::TempDir dir;
    const fs::path db_path = dir / "db.sqlite";
    std::vector<MovedJob> moved;
    std::vector<std::string> old_paths;
    std::vector<std::string> new_paths;
    {
      auto db = open_db(db_path);
      ASSERT_TRUE(db.has_value());
      for (size_t at = 0; at < JOBS; ++at) {
        const std::string id = "j" + std::to_string(at);
        old_paths.push_back((dir / "old" / (id + ".wav")).string());
        new_paths.push_back((dir / "new" / (id + ".wav")).string());
        test::insert_job(*db, {.id = id, .source_path = old_paths.back()});
        moved.push_back({id, old_paths.back(), new_paths.back()});
      }
    }
    const pid_t child = ::fork();
    if (child == 0) {
      auto db = open_db(db_path);
      set_repoint_hook([kill_at](size_t step) {
        if (step == kill_at) ::raise(SIGKILL);
      });
      (void)repoint_jobs(*db, moved);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << kill_at;
    auto db = open_db(db_path);
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(job_paths(*db), kill_at < JOBS ? old_paths : new_paths) << "killed at " << kill_at;
  }
}

// Only the jobs of the archive's earlier folders are looked for, at their relative names, and only a file
// with the job's bytes is taken: a namesake with other bytes, a job without a digest yet and a file that is
// not there keep their paths. A job that already names its new path's file, or whose new path another job
// names, is left.
TEST(ArchiveMove, OnlyTheArchivesRecordingsWithTheirBytesAreTaken) {
  test::TempDir dir;
  auto db = open_db(dir / "db.sqlite");
  ASSERT_TRUE(db.has_value());
  const fs::path old_dir = dir / "CARD";
  const fs::path new_dir = dir / "CARD1";
  ASSERT_TRUE(remember_storage_mark(*db, old_dir.string(), "mark A").has_value());
  ASSERT_TRUE(remember_storage_mark(*db, (dir / "other").string(), "mark B").has_value());
  const std::vector<std::pair<std::string, fs::path>> files = {{"same", "a.wav"},
                                                               {"sub", "day 2/b.wav"},
                                                               {"namesake", "c.wav"},
                                                               {"undigested", "d.wav"},
                                                               {"gone", "e.wav"}};
  for (const auto& [id, name] : files) {
    test::write_file(old_dir / name, "bytes of " + id);
    test::insert_job(*db, {.id = id, .source_path = (old_dir / name).string()});
    if (id != "undigested") set_digest(*db, id, old_dir / name);
    if (id != "gone") test::write_file(new_dir / name, id == "namesake" ? "other bytes" : "bytes of " + id);
  }
  test::write_file(dir / "other" / "a.wav", "bytes of same");
  test::insert_job(*db, {.id = "other", .source_path = (dir / "other" / "a.wav").string()});
  set_digest(*db, "other", dir / "other" / "a.wav");

  auto earlier = earlier_folders(*db, "mark A", new_dir.string() + "/");
  ASSERT_TRUE(earlier.has_value());
  ASSERT_EQ(earlier->size(), 1u);
  EXPECT_EQ(earlier->front().folder, old_dir.string());
  EXPECT_EQ(earlier->front().jobs.size(), files.size());
  const FoundRecordings looked = find_moved_recordings(*earlier, new_dir.string());
  EXPECT_FALSE(looked.refused.has_value());
  EXPECT_EQ(looked.missing, 3u);
  ASSERT_EQ(looked.found.size(), 2u);
  EXPECT_EQ(repoint_jobs(*db, looked.found), size_t{2});

  auto rows = db->prepare("SELECT id, source_path FROM jobs ORDER BY id");
  std::map<std::string, std::string> paths;
  while (*rows->step()) paths[rows->get_text(0)] = rows->get_text(1);
  EXPECT_EQ(paths["same"], (new_dir / "a.wav").string());
  EXPECT_EQ(paths["sub"], (new_dir / "day 2/b.wav").string());
  for (const char* kept : {"namesake", "undigested", "gone"})
    EXPECT_TRUE(paths[kept].starts_with(old_dir.string() + "/")) << kept;
  EXPECT_EQ(paths["other"], (dir / "other" / "a.wav").string());
  EXPECT_TRUE(fs::exists(old_dir / "a.wav"));  // nothing moved or deleted

  // Found again (the old folder chosen back), a job whose new path another job names is left.
  test::insert_job(*db, {.id = "zz", .source_path = (old_dir / "a.wav").string()});
  const std::vector<MovedJob> back = {{"same", (new_dir / "a.wav").string(), (old_dir / "a.wav").string()}};
  EXPECT_EQ(repoint_jobs(*db, back), size_t{0});
}

// A storage folder inside another one, or a recording found inside a folder holding a mark of its own, is
// two archives' marks in one tree: refused, with both folders named.
TEST(ArchiveMove, TwoMarksInOneTreeAreRefused) {
  test::TempDir dir;
  const fs::path outer = dir / "BIG";
  const fs::path inner = outer / "store";
  fs::create_directories(inner);
  EXPECT_EQ(mark_above(inner.string()), std::nullopt);
  ASSERT_TRUE(ensure_storage_marker_at(outer.string()).has_value());
  EXPECT_EQ(mark_above(inner.string()), "two storage folders' marks in one tree: " + outer.string() +
                                            " and " + inner.string() + " each hold a .zaltrin-storage");
  EXPECT_EQ(mark_above(outer.string()), std::nullopt);

  test::write_file(outer / "old" / "a.wav", "bytes");
  const std::vector<EarlierFolder> earlier = {{(dir / "CARD").string(),
                                               {{"a", (dir / "CARD" / "old" / "a.wav").string(),
                                                 sampled_digest_of((outer / "old" / "a.wav").string())}}}};
  EXPECT_EQ(find_moved_recordings(earlier, outer.string()).found.size(), 1u);
  ASSERT_TRUE(ensure_storage_marker_at((outer / "old").string()).has_value());
  const FoundRecordings looked = find_moved_recordings(earlier, outer.string());
  EXPECT_TRUE(looked.found.empty());
  EXPECT_EQ(looked.refused, "two storage folders' marks in one tree: " + outer.string() + " and " +
                                (outer / "old").string() + " each hold a .zaltrin-storage");
}

}  // namespace
}  // namespace zaltrin::storage
