#include "search/semantic_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zaltrin::search {
namespace {

using storage::Database;

constexpr size_t kDims = 384;

// The query (1, 0, ..., 0): a window (s, 0.5, ..., 0.5) scores exactly s.
std::vector<float> unit_query() {
  std::vector<float> query(kDims, 0.0f);
  query[0] = 1.0f;
  return query;
}

std::vector<uint8_t> blob_of(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> window_scoring(float score, size_t dims = kDims) {
  std::vector<float> values(dims, 0.5f);
  values[0] = score;
  return blob_of(values);
}

struct JobRow {
  std::string id;
  std::string source_path = "/rec/a.wav";
  std::string status = "done";
  bool transcript = true;
  std::optional<std::string> language = "en";
  std::optional<std::string> note_color;
  int64_t created_at = 1000;
};

class SemanticSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_db(dir.path() / "zlt.db");
    ASSERT_TRUE(opened);
    db = std::move(*opened);
  }

  void add_job(const JobRow& row) {
    ASSERT_TRUE(
        db.execute("INSERT INTO jobs (id, source_path, size_bytes, status, created_at, note_color)"
                   " VALUES (?1, ?2, 1, ?3, ?4, ?5)",
                   row.id, row.source_path, row.status, row.created_at, row.note_color));
    if (row.transcript) {
      ASSERT_TRUE(
          db.execute("INSERT INTO transcripts (job_id, language, segments_json, created_at)"
                     " VALUES (?1, ?2, '[{}]', 1)",
                     row.id, row.language));
    }
  }

  // A chunk with one window per score.
  void add_chunk(const std::string& job, int64_t idx, const std::vector<float>& scores,
                 const std::string& text = "text", std::optional<std::string> speaker = std::nullopt) {
    ASSERT_TRUE(
        db.execute("INSERT INTO chunks (id, job_id, idx, start_ms, end_ms, speaker, text, text_stem)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '')",
                   fmt::format("{}:{}", job, idx), job, idx, idx * 1000, idx * 1000 + 900, speaker, text));
    for (size_t w = 0; w < scores.size(); ++w)
      add_window(job, idx, static_cast<int64_t>(w), window_scoring(scores[w]));
  }

  void add_window(const std::string& job, int64_t idx, int64_t window, const std::vector<uint8_t>& blob,
                  const std::string& model = "e5-small") {
    auto stmt = db.prepare(
        "INSERT INTO chunk_vectors (job_id, chunk_idx, window_idx, model, dims, vector)"
        " VALUES (?1, ?2, ?3, ?4, 384, ?5)");
    ASSERT_TRUE(stmt);
    stmt->bind_all(job, idx, window, model);
    stmt->bind_blob(5, blob);
    ASSERT_TRUE(stmt->run());
  }

  SearchResults search(const SearchFilter& filter = {}) {
    auto results = semantic_search(db, "e5-small", unit_query(), filter);
    EXPECT_TRUE(results) << (results ? "" : results.error().message);
    return results.value_or(SearchResults{});
  }

  std::vector<float> scores_of(const SearchResults& results) {
    std::vector<float> out;
    for (const auto& hit : results.hits) out.push_back(static_cast<float>(hit.score));
    return out;
  }

  test::TempDir dir;
  Database db;
};

TEST_F(SemanticSearchTest, TheFloorAndTheBandDecideWhatIsKept) {
  struct Case {
    const char* name;
    std::vector<float> chunk_scores;
    uint64_t total;
    std::vector<float> hits;
  };
  const Case cases[] = {
      {"best below the floor", {0.8299f, 0.82f, 0.5f, 0.8299f}, 0, {}},
      {"band of 0.01 below the best", {0.885f, 0.90f, 0.895f, 0.3f}, 2, {0.90f, 0.895f}},
      {"exactly at the floor", {0.83f}, 1, {0.83f}},
      {"all negative: best is 0", {-0.95f, -0.9f}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db.exec("DELETE FROM jobs"));
    add_job({.id = "j"});
    for (size_t i = 0; i < c.chunk_scores.size(); ++i)
      add_chunk("j", static_cast<int64_t>(i), {c.chunk_scores[i]});
    const SearchResults results = search();
    EXPECT_EQ(results.total, c.total);
    EXPECT_EQ(scores_of(results), c.hits);
    EXPECT_EQ(results.counts.indexed, 1);  // the full-text counts, not vector counts
  }
}

TEST_F(SemanticSearchTest, AChunkScoresAsItsBestWindowWidenedFromF32) {
  add_job({.id = "j"});
  add_chunk("j", 0, {0.84f, 0.86f, 0.85f});
  add_window("j", 0, 7, window_scoring(0.9f, 768));  // another length: skipped without a word
  add_window("j", 0, 8, {1, 2, 3});                  // no whole float
  test::LogCapture log(SEARCH_LOG_TARGET);
  const SearchResults results = search();
  ASSERT_EQ(results.hits.size(), 1u);
  EXPECT_EQ(results.total, 1u);
  EXPECT_EQ(results.hits[0].score, 0.8600000143051147);
  EXPECT_EQ(search_hit_to_json(results.hits[0])["score"].dump(), "0.8600000143051147");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SemanticSearchTest, AnUnreadableRowIsLoggedAndSkipped) {
  add_job({.id = "j"});
  add_chunk("j", 0, {0.9f});
  add_chunk("j", 1, {});
  ASSERT_TRUE(
      db.execute("INSERT INTO chunk_vectors (job_id, chunk_idx, window_idx, model, dims, vector)"
                 " VALUES ('j', 1, 0, 'e5-small', 384, 'not a blob')"));
  test::LogCapture log(SEARCH_LOG_TARGET);
  const SearchResults results = search();
  EXPECT_EQ(results.total, 1u);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "WARN cannot read vector hit: Invalid column type Text at index: 10, name: vector"});
}

TEST_F(SemanticSearchTest, CapsPerJobAndInTotalApplyAfterTheCount) {
  add_job({.id = "one"});
  for (int i = 0; i < 7; ++i) add_chunk("one", i, {0.90f - 0.001f * static_cast<float>(i)});
  SearchResults results = search();
  EXPECT_EQ(results.total, 7u);
  EXPECT_EQ(results.hits.size(), 5u);
  results = search({.show_all = true});
  EXPECT_EQ(results.hits.size(), 7u);

  // 250 qualifying chunks over 60 jobs (the first 10 jobs hold 10 each, the others 3).
  ASSERT_TRUE(db.exec("DELETE FROM jobs"));
  int n = 0;
  for (int j = 0; j < 60; ++j) {
    const std::string id = fmt::format("job-{:02}", j);
    add_job({.id = id});
    for (int c = 0; c < (j < 10 ? 10 : 3); ++c, ++n)
      add_chunk(id, c, {0.95f - 0.00003f * static_cast<float>(n)});
  }
  ASSERT_EQ(n, 250);
  results = search();
  EXPECT_EQ(results.total, 250u);
  EXPECT_EQ(results.hits.size(), 200u);
  std::map<std::string, int> per_job;
  for (size_t i = 0; i < results.hits.size(); ++i) {
    EXPECT_LE(++per_job[results.hits[i].job_id], 5);
    if (i > 0) {
      EXPECT_GE(results.hits[i - 1].score, results.hits[i].score);
    }
  }
  EXPECT_EQ(results.hits.front().score, static_cast<double>(0.95f));
}

TEST_F(SemanticSearchTest, FiltersStatusesAndTranscriptsDecideWhichJobsTakePart) {
  add_job({.id = "a", .source_path = "C:\\Rec\\a.wav"});
  add_job({.id = "b", .source_path = "C:/Rec/sub/b.wav", .note_color = "red"});
  add_job({.id = "c", .source_path = "C:\\Records\\c.wav"});
  add_job({.id = "d", .source_path = "D:\\C\\Rec\\x.wav"});
  add_job({.id = "queued", .status = "queued"});
  add_job({.id = "running", .status = "running"});
  add_job({.id = "untranscribed", .transcript = false});
  add_job({.id = "failed", .status = "failed", .language = "ru"});
  for (const char* id : {"a", "b", "c", "d", "queued", "running", "untranscribed", "failed"})
    add_chunk(id, 0, {0.9f}, "text", std::string("S1"));

  auto ids = [&](const SearchFilter& filter) {
    std::vector<std::string> out;
    for (const auto& hit : search(filter).hits) out.push_back(hit.job_id);
    std::sort(out.begin(), out.end());
    return out;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids({}), (Ids{"a", "b", "c", "d", "failed"}));
  EXPECT_EQ(ids({.folder = "C:/Rec/"}), (Ids{"a", "b"}));
  EXPECT_EQ(ids({.language = "ru"}), (Ids{"failed"}));
  EXPECT_EQ(ids({.status = "failed"}), (Ids{"failed"}));
  EXPECT_EQ(ids({.status = "queued"}), Ids{});  // queued and running jobs never take part
  EXPECT_EQ(ids({.note_color = "red"}), (Ids{"b"}));
  EXPECT_EQ(ids({.speaker = "S2"}), Ids{});
  EXPECT_EQ(ids({.from = 1001}), Ids{});
  // Vectors of another model never take part.
  add_window("a", 0, 1, window_scoring(0.99f), "other-model");
  EXPECT_EQ(search().hits.front().score, static_cast<double>(0.9f));
}

TEST_F(SemanticSearchTest, HitsCarryTheTitleAndACharacterSnippet) {
  const std::string cyrillic = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "ж";
    return text;
  }();
  add_job({.id = "j", .source_path = "C:\\Rec\\meeting.2024.wav"});
  add_chunk("j", 0, {0.9f}, std::string(300, 'a'));
  add_chunk("j", 1, {0.9f}, std::string(301, 'b'));
  add_chunk("j", 2, {0.9f}, cyrillic, std::string("S1"));
  std::map<int64_t, SearchHit> by_start;
  for (const auto& hit : search().hits) by_start[hit.start_ms] = hit;
  ASSERT_EQ(by_start.size(), 3u);
  EXPECT_EQ(by_start[0].job_title, "meeting.2024");
  EXPECT_EQ(by_start[0].snippet, std::string(300, 'a'));
  EXPECT_EQ(by_start[1000].snippet, std::string(300, 'b') + "\u2026");
  EXPECT_EQ(by_start[2000].snippet, cyrillic);
  EXPECT_EQ(by_start[2000].speaker, "S1");
  EXPECT_EQ(by_start[2000].end_ms, 2900);
  EXPECT_EQ(by_start[2000].source_path, "C:\\Rec\\meeting.2024.wav");
}

TEST_F(SemanticSearchTest, AnEmptyQueryVectorAnswersTheCountsAlone) {
  add_job({.id = "j"});
  add_chunk("j", 0, {0.95f});
  auto results = semantic_search(db, "e5-small", {}, {});
  ASSERT_TRUE(results);
  EXPECT_EQ(results->total, 0u);
  EXPECT_TRUE(results->hits.empty());
  EXPECT_EQ(results->counts.indexed, 1);
}

TEST_F(SemanticSearchTest, InJobSearchKeepsTheTenBestOfTheBandWhateverTheStatus) {
  add_job({.id = "j", .status = "queued", .transcript = false});
  const float scores[] = {0.86f,  0.8605f, 0.861f, 0.8615f, 0.862f, 0.8625f,
                          0.863f, 0.8635f, 0.864f, 0.8645f, 0.865f, 0.8655f};
  for (int i = 0; i < 12; ++i) add_chunk("j", i, {scores[i]}, fmt::format("chunk {}", i));
  add_chunk("j", 12, {0.80f});
  auto hits = semantic_search_in_job(db, "j", "e5-small", unit_query());
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 10u);
  EXPECT_EQ(hits->front().text, "chunk 11");
  EXPECT_EQ(hits->back().text, "chunk 2");
  EXPECT_EQ(semantic_job_hit_to_json(hits->front()).dump(),
            R"({"startMs":11000,"endMs":11900,"text":"chunk 11","score":0.8655})");

  auto none = semantic_search_in_job(db, "no-such-job", "e5-small", unit_query());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(semantic_job_hits_to_json(*none).dump(), "[]");
}

TEST(SemanticJobHitJson, ScoresAreTheShortestF32DecimalOrNull) {
  struct Case {
    float score;
    const char* json;
  };
  const Case cases[] = {{0.86f, "0.86"},
                        {0.83f, "0.83"},
                        {1.0f, "1.0"},
                        {0.1f + 0.2f, "0.3"},
                        {std::numeric_limits<float>::quiet_NaN(), "null"},
                        {std::numeric_limits<float>::infinity(), "null"}};
  for (const auto& c : cases) {
    EXPECT_EQ(semantic_job_hit_to_json({0, 1, "t", c.score})["score"].dump(), c.json) << c.json;
  }
}

TEST(SemanticStatement, FollowsTheFilterLayoutOfTheWordSearch) {
  const std::string& sql = semantic_statement();
  EXPECT_TRUE(
      sql.starts_with("SELECT c.job_id, j.source_path, j.recorded_at, j.created_at, j.duration_ms,\n"
                      "                c.idx, c.start_ms, c.end_ms, c.speaker, c.text, v.vector\n"
                      "         FROM chunk_vectors v\n"
                      "         JOIN chunks c ON c.job_id = v.job_id AND c.idx = v.chunk_idx\n"
                      "         JOIN jobs j ON j.id = c.job_id\n"
                      "         JOIN transcripts t ON t.job_id = j.id\n"
                      "         WHERE v.model = ?1\n"
                      "           AND j.status NOT IN ('queued', 'running')\n"));
  EXPECT_TRUE(sql.ends_with("           AND (?8 IS NULL OR j.note_color = ?8)"));
}

}  // namespace
}  // namespace zaltrin::search
