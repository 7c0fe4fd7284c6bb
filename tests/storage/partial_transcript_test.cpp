#include "storage/partial_transcript.h"

#include <gtest/gtest.h>

#include "support/jobs.h"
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

}  // namespace
}  // namespace zaltrin::storage
