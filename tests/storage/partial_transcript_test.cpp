#include "storage/transcripts/partial_transcript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/jobs.h"
#include "support/mount_namespace.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace zaltrin::storage {
namespace {

const PartialRecogniser WHISPER_EN{"whisper", "turbo-q5", "en"};

std::vector<Segment> segments(std::initializer_list<int> starts) {
  std::vector<Segment> list;
  for (int start : starts) list.push_back({start, start + 900, "s" + std::to_string(start), std::nullopt});
  return list;
}

class PartialTranscriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_db(dir.path() / "zlt.db");
    ASSERT_TRUE(opened.has_value());
    db = std::move(*opened);
    test::insert_job(db, {.id = "job1"});
    test::insert_job(db, {.id = "job2"});
  }
  test::TempDir dir;
  Database db;
};

TEST_F(PartialTranscriptTest, TheSameRecogniserGoesOnAfterTheStoredSegmentsAnotherStartsOver) {
  ASSERT_EQ(begin_partial_run(db, "job1", WHISPER_EN), std::vector<Segment>{});
  ASSERT_TRUE(store_partial_segments(db, "job1", 0, segments({0, 1000})).has_value());
  ASSERT_TRUE(store_partial_segments(db, "job1", 2, segments({2000})).has_value());
  ASSERT_TRUE(begin_partial_run(db, "job2", WHISPER_EN).has_value());
  ASSERT_TRUE(store_partial_segments(db, "job2", 0, segments({0})).has_value());

  EXPECT_EQ(begin_partial_run(db, "job1", WHISPER_EN), segments({0, 1000, 2000}));
  // A retry prints again from where its run began: the failed run's segments are replaced.
  ASSERT_TRUE(store_partial_segments(db, "job1", 1, segments({5000})).has_value());
  EXPECT_EQ(load_partial_segments(db, "job1"), segments({0, 5000}));

  for (const auto& other :
       {PartialRecogniser{"whisper", "turbo-q5", "ru"}, PartialRecogniser{"whisper", "small", "en"},
        PartialRecogniser{"gigaam", "turbo-q5", "en"}}) {
    ASSERT_TRUE(store_partial_segments(db, "job1", 0, segments({0})).has_value());
    EXPECT_EQ(begin_partial_run(db, "job1", other), std::vector<Segment>{}) << other.engine << other.language;
    EXPECT_EQ(load_partial_segments(db, "job1"), std::vector<Segment>{});
  }
  EXPECT_EQ(load_partial_segments(db, "job2"), segments({0}));  // another job's text is its own
}

TEST_F(PartialTranscriptTest, DroppedWithTheTranscriptsSaveOrTheJob) {
  ASSERT_TRUE(begin_partial_run(db, "job1", WHISPER_EN).has_value());
  ASSERT_TRUE(store_partial_segments(db, "job1", 0, segments({0, 1000})).has_value());
  ASSERT_TRUE(drop_partial_transcript(db, "job1").has_value());
  EXPECT_EQ(test::query_int(db, "SELECT COUNT(*) FROM partial_runs"), 0);
  EXPECT_EQ(test::query_int(db, "SELECT COUNT(*) FROM partial_segments"), 0);

  ASSERT_TRUE(begin_partial_run(db, "job1", WHISPER_EN).has_value());
  ASSERT_TRUE(store_partial_segments(db, "job1", 0, segments({0})).has_value());
  ASSERT_TRUE(db.execute("DELETE FROM jobs WHERE id = 'job1'").has_value());
  EXPECT_EQ(test::query_int(db, "SELECT COUNT(*) FROM partial_segments"), 0);
}

// The power goes at random moments while segments are stored one transaction each, on an ext4 disk that
// writes only what is flushed: read back, the stored text is what was handed in up to a point, never a
// torn or doubled segment, and it holds every segment whose store had answered before the cut.
TEST(PartialTranscriptPowerCut, WhatIsReadBackIsAPrefixHoldingEveryStoreThatAnswered) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    test::TempDir dir;
    test::DiskImage disk(dir.path() / "disk", {.journal = test::DiskJournal::OnFlushOnly});
    if (disk.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *disk.unavailable_reason();
    const auto db_path = disk.root() / "zlt.db";
    std::vector<Segment> handed;
    for (int i = 0; i < 5000; ++i)
      handed.push_back({i * 1000, i * 1000 + 900, "Сегмент " + std::to_string(i) + " текста.", std::nullopt});
    std::atomic<int64_t> answered = 0;
    int64_t cut_after = 0;
    {
      auto db = open_db(db_path);
      ASSERT_TRUE(db.has_value());
      test::insert_job(*db, {.id = "job1"});
      ASSERT_TRUE(begin_partial_run(*db, "job1", WHISPER_EN).has_value());
      // The connection's files are open: its thread needs no view of the disk's mount.
      std::thread writer([&] {
        for (size_t i = 0; i < handed.size(); ++i) {
          if (!store_partial_segments(*db, "job1", static_cast<int64_t>(i), {handed[i]})) return;
          answered = static_cast<int64_t>(i) + 1;
        }
      });
      const int64_t at = std::uniform_int_distribution<int64_t>(5, 200)(random);
      while (answered < at) std::this_thread::yield();
      cut_after = answered.load();
      ASSERT_EQ(disk.cut_power(), std::nullopt);
      writer.join();
    }
    ASSERT_EQ(disk.mount_again(), std::nullopt);
    auto db = open_db(db_path);
    ASSERT_TRUE(db.has_value());
    auto stored = load_partial_segments(*db, "job1");
    ASSERT_TRUE(stored.has_value());
    // Every store that had answered before the cut began; one answering meanwhile may be lost with it.
    EXPECT_GE(static_cast<int64_t>(stored->size()), cut_after) << "answered " << answered.load();
    EXPECT_LE(static_cast<int64_t>(stored->size()), answered.load() + 1);
    EXPECT_TRUE(std::equal(stored->begin(), stored->end(), handed.begin()));
    EXPECT_EQ(begin_partial_run(*db, "job1", WHISPER_EN), *stored);
  }
}

}  // namespace
}  // namespace zaltrin::storage
