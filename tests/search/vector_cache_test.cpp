#include "search/vector_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "search/semantic_search.h"
#include "support/temp_dir.h"

namespace zaltrin::search {
namespace {

using storage::Database;

// Floats that make rounding show: signs, sizes far apart, negative zero, subnormals, overflow.
std::vector<float> awkward_vector(std::mt19937& random, size_t dims) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float specials[] = {-0.0f, 1e-40f, -3e-39f, 1e30f, -7e29f, 1.0f / 3.0f};
  std::vector<float> v(dims);
  for (float& x : v) x = random() % 8 == 0 ? specials[random() % std::size(specials)] : unit(random);
  return v;
}

struct StoredWindow {
  int64_t chunk_idx;
  int64_t window_idx;
  std::vector<float> vector;
};

class VectorCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_db(dir.path() / "zlt.db");
    ASSERT_TRUE(opened);
    db = std::move(*opened);
  }

  // A recording with `count` windows (three per chunk) stored in a shuffled order.
  void store_job(const std::string& id, size_t count, size_t dims, std::mt19937& random) {
    ASSERT_TRUE(
        db.execute("INSERT OR IGNORE INTO jobs (id, source_path, size_bytes, status, created_at)"
                   " VALUES (?1, '/a.wav', 1, 'done', 1)",
                   id));
    std::vector<StoredWindow> windows;
    for (size_t k = 0; k < count; ++k) {
      windows.push_back(
          {static_cast<int64_t>(k / 3), static_cast<int64_t>(k % 3), awkward_vector(random, dims)});
    }
    std::shuffle(windows.begin(), windows.end(), random);
    for (const StoredWindow& w : windows) insert(id, w.chunk_idx, w.window_idx, w.vector);
    std::sort(windows.begin(), windows.end(), [](const StoredWindow& a, const StoredWindow& b) {
      return std::pair(a.chunk_idx, a.window_idx) < std::pair(b.chunk_idx, b.window_idx);
    });
    stored[id] = std::move(windows);
  }

  void insert(const std::string& id, int64_t chunk, int64_t window, const std::vector<float>& vector) {
    std::vector<uint8_t> blob(vector.size() * 4);
    std::memcpy(blob.data(), vector.data(), blob.size());
    auto stmt = db.prepare("INSERT OR REPLACE INTO chunk_vectors VALUES (?1, ?2, ?3, 'e5-small', 384, ?4)");
    ASSERT_TRUE(stmt);
    stmt->bind_all(id, chunk, window);
    stmt->bind_blob(4, blob);
    ASSERT_TRUE(stmt->run());
  }

  // Every recording's windows come back in (chunk, window) order and score bit for bit as window_score.
  void expect_scores_of_window_score(const VectorCache& cache, std::span<const float> query) {
    size_t windows_held = 0;
    for (const auto& [id, windows] : stored) {
      SCOPED_TRACE(id);
      const JobWindows* held = cache.find(id);
      ASSERT_NE(held, nullptr);
      ASSERT_EQ(held->count, windows.size());
      windows_held += windows.size();
      std::array<float, WINDOW_BLOCK> scores;
      for (size_t k = 0; k < windows.size(); ++k) {
        const size_t position = held->first + k;
        cache.blocks().score_block(position / WINDOW_BLOCK, query, scores);
        EXPECT_EQ(cache.blocks().chunk_idx(position), windows[k].chunk_idx);
        EXPECT_EQ(std::bit_cast<uint32_t>(scores[position % WINDOW_BLOCK]),
                  std::bit_cast<uint32_t>(window_score(query, windows[k].vector)))
            << "window " << k;
      }
    }
    EXPECT_EQ(cache.windows(), windows_held);
  }

  test::TempDir dir;
  Database db;
  std::map<std::string, std::vector<StoredWindow>> stored;
};

TEST_F(VectorCacheTest, BlocksScoreEveryWindowExactlyAsTheRunningSum) {
  std::mt19937 random(3);
  for (size_t dims : {size_t{384}, size_t{7}}) {
    SCOPED_TRACE(dims);
    ASSERT_TRUE(db.exec("DELETE FROM jobs"));
    stored.clear();
    // Counts around the block size; five recordings are read in one pass.
    for (size_t count : {1, 31, 32, 33, 70}) store_job(fmt::format("job-{}", count), count, dims, random);
    insert("job-1", 0, 9, awkward_vector(random, dims + 1));  // another length: left out
    const std::vector<float> query = awkward_vector(random, dims);
    VectorCache cache;
    ASSERT_TRUE(cache.refresh(db, "e5-small", dims));
    expect_scores_of_window_score(cache, query);

    // One recording changed: read again by itself.
    stored.erase("job-33");
    ASSERT_TRUE(db.exec("DELETE FROM chunk_vectors WHERE job_id = 'job-33'"));
    store_job("job-33", 40, dims, random);
    ASSERT_TRUE(cache.refresh(db, "e5-small", dims));
    expect_scores_of_window_score(cache, query);

    // Recordings without vectors are gone.
    ASSERT_TRUE(db.exec("DELETE FROM jobs WHERE id = 'job-70'"));
    ASSERT_TRUE(cache.refresh(db, "e5-small", dims));
    EXPECT_EQ(cache.find("job-70"), nullptr);
  }
}

// A block holds the windows of as many recordings as fill it: a one-window recording takes one window's
// memory, not a block's.
TEST_F(VectorCacheTest, RecordingsShareBlocksWhetherReadOnOneConnectionOrOnSeveral) {
  std::mt19937 random(4);
  for (int j = 0; j < 300; ++j) store_job(fmt::format("job-{:03}", j), 1 + j % 3, 384, random);
  const std::vector<float> query = awkward_vector(random, 384);
  VectorCache on_the_connection;
  ASSERT_TRUE(on_the_connection.refresh(db, "e5-small", 384));
  expect_scores_of_window_score(on_the_connection, query);
  EXPECT_EQ(on_the_connection.blocks().end(), on_the_connection.windows());

  VectorCache from_the_file;
  ASSERT_TRUE(from_the_file.refresh(dir.path() / "zlt.db", "e5-small", 384, 4));
  expect_scores_of_window_score(from_the_file, query);
  EXPECT_EQ(from_the_file.blocks().end(), from_the_file.windows());
}

// Recordings read again take new places; once a ninth of the blocks is left over, they are packed again.
TEST_F(VectorCacheTest, WindowsLeftOverArePackedAway) {
  std::mt19937 random(6);
  for (int j = 0; j < 40; ++j) store_job(fmt::format("job-{:02}", j), 10, 16, random);
  const std::vector<float> query = awkward_vector(random, 16);
  VectorCache cache;
  ASSERT_TRUE(cache.refresh(db, "e5-small", 16));
  ASSERT_EQ(cache.blocks().end(), 400u);

  // One recording of forty read again: its old windows are left over, too few to pack.
  ASSERT_TRUE(db.exec("DELETE FROM chunk_vectors WHERE job_id = 'job-07'"));
  store_job("job-07", 12, 16, random);
  ASSERT_TRUE(cache.refresh(db, "e5-small", 16));
  EXPECT_EQ(cache.blocks().end(), 412u);
  expect_scores_of_window_score(cache, query);

  // Six gone: 70 of 412 left over, more than a ninth.
  for (int j = 30; j < 36; ++j) {
    ASSERT_TRUE(db.execute("DELETE FROM jobs WHERE id = ?1", fmt::format("job-{:02}", j)));
    stored.erase(fmt::format("job-{:02}", j));
  }
  ASSERT_TRUE(cache.refresh(db, "e5-small", 16));
  EXPECT_EQ(cache.blocks().end(), cache.windows());
  EXPECT_EQ(cache.windows(), 342u);
  expect_scores_of_window_score(cache, query);
}

TEST_F(VectorCacheTest, DeletingAModelsVectorsDropsItsStampsAndKeepsOtherModels) {
  std::mt19937 random(8);
  store_job("a", 4, 8, random);
  store_job("b", 2, 8, random);
  ASSERT_TRUE(
      db.exec("INSERT INTO chunk_vectors SELECT job_id, chunk_idx, window_idx, 'other', dims, vector"
              " FROM chunk_vectors"));
  auto deleted = delete_model_vectors(db, "e5-small");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 6);
  const auto count = [&](const char* sql) {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt && *stmt->step());
    return stmt->get_int64(0);
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_vectors WHERE model = 'e5-small'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vector_stamps WHERE model = 'e5-small'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_vectors WHERE model = 'other'"), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vector_stamps WHERE model = 'other'"), 2);
  // The delete trigger is back: a recording's last vector takes its stamp with it.
  ASSERT_TRUE(db.exec("DELETE FROM chunk_vectors WHERE model = 'other' AND job_id = 'b'"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vector_stamps WHERE model = 'other'"), 1);
}

}  // namespace
}  // namespace zaltrin::search
