/*
 * Checks the vector search over real SQLite databases in a temporary directory. The fixture writes
 * jobs, chunks and windows by plain SQL, with vectors built so that a window's score is known
 * beforehand, and the tests compare totals, order and scores exactly. The search keeps vectors in
 * memory, so some tests also work out the answer from semantic_statement row by row and demand
 * equality, among others after changes to the tables. Searching before a change matters there,
 * because it fills the memory that the next search must find to be out of date.
 */
#include "search/semantic_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "search/index.h"
#include "storage/transcripts/segment.h"
#include "storage/transcripts/transcript.h"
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

// Against unit_query the dot product reduces to the first value, since the 0.5 elsewhere is
// multiplied by 0.
std::vector<uint8_t> window_scoring(float score, size_t dims = kDims) {
  std::vector<float> values(dims, 0.5f);
  values[0] = score;
  return blob_of(values);
}

// The defaults describe a job that takes part in a search: done, with a transcript. Tests set only
// what they are about through designated initializers, which must follow the order of the fields.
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
  // A fatal failure here keeps the test body from running; in the add functions below it ends only
  // the helper, and the test goes on.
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
    // The archive search needs the row and its language, not its segments, so '[{}]' is enough.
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
    // Times follow from the index: chunk 2 runs from 2000 to 2900 ms, so a hit's start tells which
    // chunk it is.
    ASSERT_TRUE(
        db.execute("INSERT INTO chunks (id, job_id, idx, start_ms, end_ms, speaker, text, text_stem)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '')",
                   fmt::format("{}:{}", job, idx), job, idx, idx * 1000, idx * 1000 + 900, speaker, text));
    for (size_t w = 0; w < scores.size(); ++w)
      add_window(job, idx, static_cast<int64_t>(w), window_scoring(scores[w]));
  }

  // dims is stored as 384 whatever the blob holds. A test can thus store a vector of another
  // length, which the search must recognise from the blob itself.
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

  // A failed search is reported and answered with an empty result, so the caller can go on
  // comparing instead of reading a value that is not there.
  SearchResults search(const SearchFilter& filter = {}) {
    auto results = semantic_search(db, "e5-small", unit_query(), filter);
    EXPECT_TRUE(results) << (results ? "" : results.error().message);
    return results.value_or(SearchResults{});
  }

  // A hit holds a double widened from f32, so narrowing it gives the first value back and scores
  // can be compared with float literals exactly.
  std::vector<float> scores_of(const SearchResults& results) {
    std::vector<float> out;
    for (const auto& hit : results.hits) out.push_back(static_cast<float>(hit.score));
    return out;
  }

  test::TempDir dir;
  Database db;
};

// The best score must reach 0.83, and then the chunks within 0.01 of it are kept. With a best of
// 0.90 the edge is 0.89: 0.895 stays and 0.885 goes, though it lies above the floor.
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
    // Each case uses job j again and relies on its chunks and vectors going with it; leftovers
    // would mix in scores from the case before.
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
  // At 0.9 it would beat 0.86 if it were scored, so the expected score shows that it was not.
  add_window("j", 0, 7, window_scoring(0.9f, 768));  // another length: skipped without a word
  add_window("j", 0, 8, {1, 2, 3});                  // no whole float
  test::LogCapture log(SEARCH_LOG_TARGET);
  const SearchResults results = search();
  ASSERT_EQ(results.hits.size(), 1u);
  EXPECT_EQ(results.total, 1u);
  // 0.86 has no exact f32; this is the nearest one written as a double. The JSON of an archive hit
  // keeps those digits, whereas a hit from a search inside one job is written as 0.86.
  EXPECT_EQ(results.hits[0].score, 0.8600000143051147);
  EXPECT_EQ(search_hit_to_json(results.hits[0])["score"].dump(), "0.8600000143051147");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SemanticSearchTest, AnUnreadableRowIsLoggedAndSkipped) {
  add_job({.id = "j"});
  add_chunk("j", 0, {0.9f});
  // Gets no window from the helper: the one row this chunk has holds text instead of a blob, so
  // the chunk must not count.
  add_chunk("j", 1, {});
  ASSERT_TRUE(
      db.execute("INSERT INTO chunk_vectors (job_id, chunk_idx, window_idx, model, dims, vector)"
                 " VALUES ('j', 1, 0, 'e5-small', 384, 'not a blob')"));
  test::LogCapture log(SEARCH_LOG_TARGET);
  const SearchResults results = search();
  EXPECT_EQ(results.total, 1u);
  // The index belongs to the statement the search itself reads vectors with, not to
  // semantic_statement, where the vector is column 10.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "WARN cannot read vector hit: Invalid column type Text at index: 3, name: vector"});
}

TEST_F(SemanticSearchTest, CapsPerJobAndInTotalApplyAfterTheCount) {
  add_job({.id = "one"});
  // The scores go from 0.900 down to 0.894, all within 0.01 of the best, so the total is 7 while
  // the cap of five shortens the list.
  for (int i = 0; i < 7; ++i) add_chunk("one", i, {0.90f - 0.001f * static_cast<float>(i)});
  SearchResults results = search();
  EXPECT_EQ(results.total, 7u);
  EXPECT_EQ(results.hits.size(), 5u);
  results = search({.show_all = true});
  EXPECT_EQ(results.hits.size(), 7u);

  // 250 qualifying chunks over 60 jobs (the first 10 jobs hold 10 each, the others 3).
  ASSERT_TRUE(db.exec("DELETE FROM jobs"));
  // Runs on across the jobs so that each score is lower than the one before: the last is 0.95 -
  // 0.00003 * 249 = 0.94253, still above the edge of 0.94.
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
  // At most five per job leaves 10 * 5 + 50 * 3 = 200 hits, while the total still counts all 250.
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

// Taking part needs a transcript row and a status other than queued or running, so a failed job
// with a transcript is still found.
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
    // All scores are equal, so the order of the hits says nothing; sorting makes the lists
    // comparable.
    std::sort(out.begin(), out.end());
    return out;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids({}), (Ids{"a", "b", "c", "d", "failed"}));
  // The folder filter takes either slash and the folders below, but neither Records, which merely
  // begins alike, nor a path with C\Rec in its middle.
  EXPECT_EQ(ids({.folder = "C:/Rec/"}), (Ids{"a", "b"}));
  EXPECT_EQ(ids({.language = "ru"}), (Ids{"failed"}));
  EXPECT_EQ(ids({.status = "failed"}), (Ids{"failed"}));
  EXPECT_EQ(ids({.status = "queued"}), Ids{});  // queued and running jobs never take part
  EXPECT_EQ(ids({.note_color = "red"}), (Ids{"b"}));
  EXPECT_EQ(ids({.speaker = "S2"}), Ids{});
  // No job here has a recorded_at and created_at is 1000, so a lower bound of 1001 shuts them all
  // out.
  EXPECT_EQ(ids({.from = 1001}), Ids{});
  // Vectors of another model never take part.
  add_window("a", 0, 1, window_scoring(0.99f), "other-model");
  EXPECT_EQ(search().hits.front().score, static_cast<double>(0.9f));
}

TEST_F(SemanticSearchTest, HitsCarryTheTitleAndACharacterSnippet) {
  // 300 characters in 600 bytes: a cut made by bytes would shorten it.
  const std::string cyrillic = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "ж";
    return text;
  }();
  add_job({.id = "j", .source_path = "/rec/meeting.2024.wav"});
  add_chunk("j", 0, {0.9f}, std::string(300, 'a'));
  add_chunk("j", 1, {0.9f}, std::string(301, 'b'));
  add_chunk("j", 2, {0.9f}, cyrillic, std::string("S1"));
  // The three scores are equal, so hits are looked up by start time instead of by place.
  std::map<int64_t, SearchHit> by_start;
  for (const auto& hit : search().hits) by_start[hit.start_ms] = hit;
  ASSERT_EQ(by_start.size(), 3u);
  EXPECT_EQ(by_start[0].job_title, "meeting.2024");
  EXPECT_EQ(by_start[0].snippet, std::string(300, 'a'));
  EXPECT_EQ(by_start[1000].snippet, std::string(300, 'b') + "\u2026");
  EXPECT_EQ(by_start[2000].snippet, cyrillic);
  EXPECT_EQ(by_start[2000].speaker, "S1");
  EXPECT_EQ(by_start[2000].end_ms, 2900);
  EXPECT_EQ(by_start[2000].source_path, "/rec/meeting.2024.wav");
}

TEST_F(SemanticSearchTest, AnEmptyQueryVectorAnswersTheCountsAlone) {
  add_job({.id = "j"});
  add_chunk("j", 0, {0.95f});
  // The chunk would score 0.95 against unit_query, yet without a query vector nothing is found;
  // the call still succeeds.
  auto results = semantic_search(db, "e5-small", {}, {});
  ASSERT_TRUE(results);
  EXPECT_EQ(results->total, 0u);
  EXPECT_TRUE(results->hits.empty());
  EXPECT_EQ(results->counts.indexed, 1);
}

TEST_F(SemanticSearchTest, InJobSearchKeepsTheTenBestOfTheBandWhateverTheStatus) {
  add_job({.id = "j", .status = "queued", .transcript = false});
  // Twelve rising scores, all above 0.8655 - 0.01 = 0.8555. The ten best are chunks 11 down to 2;
  // chunk 12, at 0.80, lies outside the band.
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

// A new transcript whose chunks could not be written takes the recording's vectors with its old chunks:
// neither search answers from the old text, also with the vectors already in memory.
TEST_F(SemanticSearchTest, ATranscriptWhoseIndexFailedIsNotFoundByItsOldVectors) {
  add_job({.id = "a"});
  add_job({.id = "b"});
  add_chunk("a", 0, {0.95f}, "old text");
  add_chunk("b", 0, {0.94f}, "other");
  // Also loads the vectors into memory, which the later searches must then see to be out of date.
  ASSERT_EQ(search().total, 2u);

  // Every insert into chunks now fails, so the index cannot be written while the transcript itself
  // can still be stored.
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER refuse BEFORE INSERT ON chunks BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  const std::vector<storage::Segment> segments{{0, 900, "new text", std::nullopt}};
  // The first callback stores the transcript, the second receives the error of the failed index
  // and here drops it. The call as a whole succeeds.
  auto stored = store_transcript_with_index(
      db, "a", build_job_index(segments, "en"),
      [&] { return storage::store_transcript_parts(db, "a", storage::split_into_parts(segments)); },
      [](const storage::DbError&) {});
  ASSERT_TRUE(stored);

  const SearchResults results = search();
  ASSERT_EQ(results.total, 1u);
  EXPECT_EQ(results.hits[0].job_id, "b");
  auto in_job = semantic_search_in_job(db, "a", "e5-small", unit_query());
  ASSERT_TRUE(in_job);
  EXPECT_TRUE(in_job->empty());
}

// What the archive statement answers, step by step over every row it gives: the reference that the
// search, which keeps the vectors in memory, must match.
SearchResults statement_answer(Database& db, std::span<const float> query, const SearchFilter& filter = {}) {
  auto stmt = db.prepare(semantic_statement());
  EXPECT_TRUE(stmt);
  stmt->bind(1, "e5-small");
  EXPECT_TRUE(bind_search_filter(*stmt, filter));
  std::map<std::pair<std::string, int64_t>, SearchHit> chunks;
  while (*stmt->step()) {
    if (stmt->column_type(10) != SQLITE_BLOB) continue;
    const std::vector<float> window = decode_vector(stmt->get_blob(10));
    if (window.size() != query.size()) continue;
    const float score = window_score(query, window);
    // Indexing creates an empty hit for a chunk seen for the first time; its empty job_id marks
    // that no window is held yet, so even a negative first score is taken.
    auto& held = chunks[{stmt->get_text(0), stmt->get_int64(5)}];
    if (!held.job_id.empty() && static_cast<float>(held.score) >= score) continue;
    held = {.job_id = stmt->get_text(0),
            .job_title = job_title(stmt->get_text(1), stmt->get_opt_text(11)),
            .source_path = stmt->get_text(1),
            .recorded_at = stmt->get_opt_int64(2),
            .created_at = stmt->get_int64(3),
            .duration_ms = stmt->get_opt_int64(4),
            .start_ms = stmt->get_int64(6),
            .end_ms = stmt->get_int64(7),
            .speaker = stmt->get_opt_text(8),
            .snippet = semantic_snippet(stmt->get_text(9)),
            .score = score};
  }
  std::vector<SearchHit> kept;
  float best = 0;
  for (const auto& [key, hit] : chunks) best = std::max(best, static_cast<float>(hit.score));
  // counts stays unset, so callers compare only the total and the hits.
  SearchResults out;
  if (best < RELEVANCE_FLOOR) return out;
  for (const auto& [key, hit] : chunks) {
    if (static_cast<float>(hit.score) >= best + (-RELEVANCE_BAND)) kept.push_back(hit);
  }
  // Has no rule for ties, so the order is defined only while the test data gives each chunk a
  // score of its own.
  std::sort(kept.begin(), kept.end(),
            [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
  // Counted before the caps: the total says how many chunks qualify, the list which of them are
  // shown.
  out.total = kept.size();
  const SearchCaps caps = search_caps(filter.show_all);
  std::map<std::string, size_t> per_job;
  for (const SearchHit& hit : kept) {
    if (per_job[hit.job_id]++ >= caps.per_job) continue;
    out.hits.push_back(hit);
    if (out.hits.size() >= caps.total) break;
  }
  return out;
}

// A seeded archive: jobs of every status, with and without transcripts, languages, colours and folders;
// chunks of two speakers or none with one to three windows; vectors of another model, of another length
// and without a chunk. Every window scores a value of its own, so no two chunks tie.
class SemanticSearchMatchesTheStatement : public SemanticSearchTest {
 protected:
  // The same seed gives the same archive, but each pick uses up a random number, so adding or
  // moving one changes what is drawn after it.
  void build(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<float> scores;
    // 800 values from 0.78 to 0.9398. At most 14 * 15 * 3 = 630 are taken, so pop_back never meets
    // an empty list.
    for (int i = 0; i < 800; ++i) scores.push_back(0.78f + 0.0002f * static_cast<float>(i));
    std::shuffle(scores.begin(), scores.end(), random);
    const auto pick = [&](size_t n) { return random() % n; };
    for (int j = 0; j < 14; ++j) {
      const std::string id = fmt::format("job-{}", j);
      const char* statuses[] = {"done", "done", "failed", "queued"};
      const char* folders[] = {"C:\\A\\", "C:/B/"};
      add_job({.id = id,
               .source_path = fmt::format("{}rec {}.wav", folders[pick(2)], j),
               .status = statuses[pick(4)],
               .transcript = pick(10) != 0,
               .language = pick(2) == 0 ? "en" : "ru",
               .note_color = pick(2) == 0 ? std::optional<std::string>("red") : std::nullopt,
               .created_at = static_cast<int64_t>(1000 + pick(1000))});
      const size_t chunks = pick(16);
      for (size_t c = 0; c < chunks; ++c) {
        std::vector<float> windows(1 + pick(3));
        for (float& score : windows) {
          score = scores.back();
          scores.pop_back();
        }
        const char* speakers[] = {"S1", "S2", nullptr};
        const char* speaker = speakers[pick(3)];
        add_chunk(id, static_cast<int64_t>(c), windows, fmt::format("chunk {} of {}", c, id),
                  speaker ? std::optional<std::string>(speaker) : std::nullopt);
      }
      if (chunks > 0) {  // a window idx stored as text still counts
        auto stmt = db.prepare("INSERT INTO chunk_vectors VALUES (?1, 0, 'last', 'e5-small', 384, ?2)");
        ASSERT_TRUE(stmt);
        stmt->bind(1, id);
        // From 0.9401 to at most 0.9414, above all 800 values, so leaving this window out would
        // change the best score of its chunk.
        stmt->bind_blob(2, window_scoring(0.9401f + 0.0001f * static_cast<float>(j)));
        ASSERT_TRUE(stmt->run());
      }
      add_window(id, 99, 0, window_scoring(0.99f));  // no chunk 99: never found
      add_window(id, 0, 7, window_scoring(0.98f, 100));
      add_window(id, 0, 8, window_scoring(0.97f), "other-model");
    }
  }

  // The reference is computed anew from the tables at each call, so it follows whatever the test
  // has changed before.
  void expect_the_statements_answer(const char* when) {
    SCOPED_TRACE(when);
    const SearchFilter filters[] = {{},
                                    {.show_all = true},
                                    {.speaker = "S1"},
                                    {.language = "ru"},
                                    {.status = "failed"},
                                    {.folder = "C:\\A"},
                                    {.note_color = "red"},
                                    {.from = 1200, .to = 1700}};
    for (const SearchFilter& filter : filters) {
      const SearchResults expected = statement_answer(db, unit_query(), filter);
      const SearchResults got = search(filter);
      EXPECT_EQ(got.total, expected.total);
      EXPECT_EQ(got.hits, expected.hits);
    }
  }
};

TEST_F(SemanticSearchMatchesTheStatement, BeforeAndAfterEveryKindOfChange) {
  build(7);
  // The first search has to read the vectors, the second can answer from memory; both must give
  // the same.
  expect_the_statements_answer("first search");
  expect_the_statements_answer("second search");

  // Changes made on another connection, as the vector indexer and the re-index pass make them.
  auto other = storage::open_db(dir.path() / "zlt.db");
  ASSERT_TRUE(other);
  const std::vector<uint8_t> best = window_scoring(0.96f);
  const std::vector<uint8_t> low = window_scoring(0.5f);
  struct Change {
    const char* name;
    std::function<void()> run;
  };
  // The changes run in this order and build on each other: the second rewrites the window that the
  // first has added.
  const Change changes[] = {
      {"a new best window",
       [&] {
         auto stmt = other->prepare("INSERT INTO chunk_vectors VALUES ('job-3', 0, 5, 'e5-small', 384, ?1)");
         stmt->bind_blob(1, best);
         ASSERT_TRUE(stmt->run());
       }},
      {"a vector rewritten in place",
       [&] {
         // The number of rows and their keys stay as they were and only the content differs, so a
         // check by row count would miss it.
         auto stmt =
             other->prepare("UPDATE chunk_vectors SET vector = ?1 WHERE job_id = 'job-3' AND window_idx = 5");
         stmt->bind_blob(1, low);
         ASSERT_TRUE(stmt->run());
       }},
      {"a recording deleted", [&] { ASSERT_TRUE(other->exec("DELETE FROM jobs WHERE id = 'job-5'")); }},
      {"a speaker renamed",
       [&] { ASSERT_TRUE(other->exec("UPDATE chunks SET speaker = 'S1' WHERE speaker = 'S2'")); }},
      {"a recording back in the queue",
       [&] { ASSERT_TRUE(other->exec("UPDATE jobs SET status = 'running' WHERE id = 'job-1'")); }},
      {"every vector made again",
       [&] {
         ASSERT_TRUE(other->exec("DELETE FROM chunk_vectors WHERE model = 'e5-small'"));
         ASSERT_TRUE(other->exec("DELETE FROM jobs"));
         build(8);  // the same ids and, the table being empty, the same rowids
       }},
  };
  for (const Change& change : changes) {
    change.run();
    expect_the_statements_answer(change.name);
  }
  // Read ahead on a connection of its own, then changed before the search.
  preload_vectors(dir.path() / "zlt.db", "e5-small", kDims);
  ASSERT_TRUE(other->exec("DELETE FROM chunk_vectors WHERE job_id = 'job-2'"));
  expect_the_statements_answer("read ahead, then changed");

  // A database made anew at the same path is read anew.
  *other = Database();
  db = Database();
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(dir.path() / (std::string("zlt.db") + suffix));
  auto fresh = storage::open_db(dir.path() / "zlt.db");
  ASSERT_TRUE(fresh);
  db = std::move(*fresh);
  build(9);
  expect_the_statements_answer("a new database at the same path");
}

TEST_F(SemanticSearchTest, AnArchiveLargeEnoughForSeveralThreadsAnswersAsTheStatement) {
  // 72,000 windows of 4 floats, each scoring a value of its own (0.5 + k / 10^6, shuffled).
  const std::vector<float> query = {1.0f, 0.0f, 0.0f, 0.0f};
  std::vector<float> scores(72'000);
  // The scores run from 0.8 to 0.871999. Neighbouring f32 values lie about 6e-8 apart here, so
  // steps of 1e-6 stay distinct and no two chunks tie.
  for (size_t k = 0; k < scores.size(); ++k) scores[k] = 0.8f + 1e-6f * static_cast<float>(k);
  std::shuffle(scores.begin(), scores.end(), std::mt19937(5));
  // One transaction for some 96,000 rows; a commit for each would make the test slow.
  ASSERT_TRUE(db.exec("BEGIN"));
  auto chunk = db.prepare("INSERT INTO chunks VALUES (?1, ?2, ?3, 0, 1, NULL, 'text', '')");
  auto vector = db.prepare("INSERT INTO chunk_vectors VALUES (?1, ?2, ?3, 'e5-small', 4, ?4)");
  ASSERT_TRUE(chunk && vector);
  size_t k = 0;
  for (int j = 0; j < 40; ++j) {
    const std::string id = fmt::format("job-{}", j);
    add_job({.id = id});
    for (int c = 0; c < 600; ++c) {
      // A prepared statement must be reset before it takes new values and runs again.
      chunk->reset();
      chunk->bind_all(fmt::format("{}:{}", id, c), id, c);
      ASSERT_TRUE(chunk->run());
      for (int w = 0; w < 3; ++w, ++k) {
        vector->reset();
        vector->bind_all(id, c, w);
        vector->bind_blob(4, blob_of({scores[k], 0.5f, 0.5f, 0.5f}));
        ASSERT_TRUE(vector->run());
      }
    }
  }
  ASSERT_TRUE(db.exec("COMMIT"));
  for (bool show_all : {false, true}) {
    const SearchFilter filter{.show_all = show_all};
    const SearchResults expected = statement_answer(db, query, filter);
    auto got = semantic_search(db, "e5-small", query, filter);
    ASSERT_TRUE(got);
    // Guards the test data: the band from about 0.862 upwards holds some 10,000 windows, at most
    // three to a chunk, so over 3,300 chunks qualify.
    EXPECT_GT(expected.total, 1000u);
    EXPECT_EQ(got->total, expected.total);
    EXPECT_EQ(got->hits, expected.hits);
  }
}

TEST(SemanticJobHitJson, ScoresAreTheShortestF32DecimalOrNull) {
  struct Case {
    float score;
    const char* json;
  };
  // 0.1f + 0.2f rounds to the f32 nearest 0.3, so its shortest decimal is 0.3. JSON has no number
  // for NaN or infinity, hence null.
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
  // statement_answer reads its columns by their place in this list, the vector at 10 and
  // source_name at 11, so a column put in between has to be followed there.
  EXPECT_TRUE(sql.starts_with(
      "SELECT c.job_id, j.source_path, j.recorded_at, j.created_at, j.duration_ms,\n"
      "                c.idx, c.start_ms, c.end_ms, c.speaker, c.text, v.vector, j.source_name\n"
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
