/*
 * Checks how transcripts become searchable chunks and how that index stays in step with the stored
 * transcript. Segments go through build_chunks and text_stem; index_job writes the resulting rows,
 * which the full-text table then finds, and removes the job's old vectors. The database tests
 * provoke failures with triggers named refuse and then look at chunks, vectors and matches
 * together, because a partial write would show as a mismatch between them. The back-fill tests
 * hand over the database path, so the pass works on a connection of its own beside the fixture's,
 * and they compare the progress events it sends.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "search/index.h"
#include "search/index_backfill.h"
#include "storage/transcripts/transcript.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zaltrin::search {
namespace {

using storage::Database;
using storage::Segment;

// ---- chunking -----------------------------------------------------------------------------------

std::string repeat(std::string_view piece, size_t times) {
  // Appends whole pieces, so a multi-byte letter is never cut and times counts letters, not bytes,
  // when the piece is one letter.
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

TEST(BuildChunks, SpeakerChangesCloseAChunk) {
  const std::optional<std::string> none;
  // Two missing speakers count as the same speaker, so a and b join with a space and the chunk
  // runs from the first start to the last end, 0 to 2.
  auto chunks = build_chunks({{0, 1, "a", none}, {1, 2, "b", none}, {2, 3, "c", "speaker_01"}});
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], (Chunk{"a b", none, 0, 2}));
  EXPECT_EQ(chunks[1], (Chunk{"c", "speaker_01", 2, 3}));
  // Speaker names are compared exactly: a different first letter case is another speaker, which
  // makes two chunks out of three segments.
  EXPECT_EQ(build_chunks({{0, 1, "a", "Анна"}, {1, 2, "b", "Анна"}, {2, 3, "c", "анна"}}).size(), 2u);
}

TEST(BuildChunks, PausesOfMoreThan2000MsCloseAChunk) {
  // The gap is the next start minus the previous end. With 2000 the second segment starts at 3000
  // and still joins; with -800 it starts at 200, inside the first.
  auto at_gap = [](int64_t gap) {
    return build_chunks({{0, 1000, "a", std::nullopt}, {1000 + gap, 5000, "b", std::nullopt}});
  };
  EXPECT_EQ(at_gap(2000).size(), 1u);
  EXPECT_EQ(at_gap(2001).size(), 2u);
  EXPECT_EQ(at_gap(-800).size(), 1u);  // an overlap never splits
  // Extreme stored times do not overflow the gap.
  EXPECT_EQ(
      build_chunks({{0, INT64_MIN, "a", std::nullopt}, {INT64_MAX, INT64_MAX, "b", std::nullopt}}).size(),
      2u);
  // The reverse extreme is a huge overlap and must join. In the case before it, a wrapped 64-bit
  // subtraction would give -1 and wrongly join the two segments.
  EXPECT_EQ(build_chunks({{0, INT64_MAX, "a", std::nullopt}, {INT64_MIN, 0, "b", std::nullopt}}).size(), 1u);
}

TEST(BuildChunks, TextGrowsTo2000CharactersAtMost) {
  // Characters, not bytes: Cyrillic letters are two bytes each.
  const std::string base = repeat("ж", 1500);
  auto with = [&](size_t extra) {
    return build_chunks({{0, 1, base, std::nullopt}, {1, 2, repeat("ё", extra), std::nullopt}});
  };
  ASSERT_EQ(with(499).size(), 1u);
  EXPECT_EQ(with(499)[0].text, base + " " + repeat("ё", 499));
  EXPECT_EQ(with(500).size(), 2u);

  // A single segment over the limit is not cut. It stays whole as a chunk of its own, and neither
  // neighbour joins it.
  auto single = build_chunks(
      {{0, 1, "a", std::nullopt}, {1, 2, repeat("x", 3000), std::nullopt}, {2, 3, "b", std::nullopt}});
  ASSERT_EQ(single.size(), 3u);
  EXPECT_EQ(single[1].text.size(), 3000u);
}

TEST(BuildChunks, BlankSegmentsAreSkippedAndTextsTrimmed) {
  // The pause is measured from the last segment that has text: 1000 to 2500 is 1500 ms, so Hello
  // and world join although a blank segment from another speaker lies between them. No-break and
  // ideographic spaces are trimmed like ordinary ones.
  auto chunks = build_chunks({
      {0, 1000, "\u00a0 Hello\t", "s"},
      {9000, 9500, " \n\u3000", "other"},  // blank: neither splits nor moves the times
      {2500, 2800, "world  ", "s"},
      {2900, 2000, "again", "s"},  // an earlier end shortens the chunk
  });
  ASSERT_EQ(chunks.size(), 1u);
  // The end is that of the last joined segment, 2000, not the largest one seen, 2800.
  EXPECT_EQ(chunks[0], (Chunk{"Hello world again", "s", 0, 2000}));
  EXPECT_TRUE(build_chunks({}).empty());
  EXPECT_TRUE(build_chunks({{0, 1, "  ", std::nullopt}}).empty());
}

TEST(TextStem, LowerCaseWordsThenStemsWhenTheyDiffer) {
  struct Case {
    const char* text;
    std::optional<std::string_view> language;
    const char* expected;
  };
  // The language code must match exactly: "EN" gets no stemmer, and neither does "uk". When
  // stemming changes at least one word, the full stemmed sequence follows the plain words, so
  // "fast" appears twice in the first row. Text without words gives an empty string.
  const Case cases[] = {
      {"Running fast", "en", "running fast run fast"},
      {"Running fast", "uk", "running fast"},
      {"Running fast", std::nullopt, "running fast"},
      {"Running fast", "EN", "running fast"},
      {"fast, FAST!", "en", "fast fast"},  // stemming changes nothing: the words once
      {"Бегущие собаки", "ru", "бегущие собаки бегущ собак"},
      {"...", "en", ""},
      {"2024", "ru", "2024"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_stem(c.text, c.language), c.expected) << c.text;
}

// ---- database -----------------------------------------------------------------------------------

class IndexDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is opened by the same path that the back-fill tests pass on, so both connections
    // see one database.
    auto opened = storage::open_db(path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    db = std::move(*opened);
  }

  std::filesystem::path path() const { return dir / storage::DB_FILE_NAME; }

  void add_job(const std::string& id, const std::optional<std::string>& segments_json,
               std::optional<std::string> language = std::nullopt) {
    ASSERT_TRUE(
        db.execute("INSERT INTO jobs (id, source_path, size_bytes, status, created_at) "
                   "VALUES (?1, ?2, 1, 'done', 1)",
                   id, "/rec/" + id + ".wav"));
    // Without segments the job has no transcript row at all, which differs from a transcript
    // holding an empty list.
    if (segments_json) set_transcript(id, *segments_json, std::move(language));
  }

  void set_transcript(const std::string& id, const std::string& segments_json,
                      std::optional<std::string> language = std::nullopt) {
    // Writes the row directly and leaves the chunks and vectors as they are, so a test can create
    // an index that lags behind its transcript. The language is overwritten too: a call without
    // one resets it to NULL.
    auto done = db.execute(
        "INSERT INTO transcripts (job_id, language, segments_json, created_at) VALUES (?1, ?2, ?3, 1) "
        "ON CONFLICT(job_id) DO UPDATE SET segments_json = excluded.segments_json, language = "
        "excluded.language",
        id, language, segments_json);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  void add_vector(const std::string& id, int chunk_idx) {
    // The content of the vector does not matter here; the tests only count the rows.
    const std::vector<uint8_t> blob(8, 0);
    auto stmt = db.prepare(
        "INSERT INTO chunk_vectors (job_id, chunk_idx, window_idx, model, dims, vector) VALUES (?1, ?2, 0, "
        "'e5', 2, ?3)");
    ASSERT_TRUE(stmt.has_value());
    stmt->bind(1, id).bind(2, chunk_idx).bind_blob(3, blob);
    ASSERT_TRUE(stmt->run().has_value());
  }

  int64_t count(const std::string& sql, const std::string& arg = "") {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().message);
    // EXPECT does not stop the helper, so it returns here before the missing statement is used. A
    // real row count is never -1, so the caller's comparison fails as well.
    if (!stmt) return -1;
    // Some queries take no parameter, and SQLite refuses to bind an index that the statement does
    // not have.
    if (sqlite3_bind_parameter_count(stmt->handle()) > 0) stmt->bind(1, arg);
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row);
    return stmt->get_int64(0);
  }

  int64_t chunks_of(const std::string& id) {
    return count("SELECT COUNT(*) FROM chunks WHERE job_id = ?1", id);
  }
  int64_t vectors_of(const std::string& id) {
    return count("SELECT COUNT(*) FROM chunk_vectors WHERE job_id = ?1", id);
  }
  // Chunks whose index text matches an FTS query, by id ("job:idx").
  std::vector<std::string> matching(const std::string& query) {
    std::vector<std::string> ids;
    // The full-text table is joined to chunks by rowid, so a match whose chunk row is gone would
    // not be listed here. expect_fts_consistent covers the index itself.
    auto stmt = db.prepare(
        "SELECT c.id FROM chunks_fts JOIN chunks c ON c.rowid = chunks_fts.rowid "
        "WHERE chunks_fts MATCH ?1 ORDER BY c.id");
    EXPECT_TRUE(stmt.has_value());
    stmt->bind(1, query);
    while (*stmt->step()) ids.push_back(stmt->get_text(0));
    return ids;
  }
  void expect_fts_consistent() {
    // This insert is an FTS5 command and adds no row. It makes the table check its own index and
    // fails if the index is damaged.
    auto checked = db.exec("INSERT INTO chunks_fts(chunks_fts) VALUES ('integrity-check')");
    EXPECT_TRUE(checked.has_value()) << (checked ? "" : checked.error().message);
  }

  test::TempDir dir;
  // Declared after dir, so it is destroyed before dir.
  Database db;
};

TEST_F(IndexDb, ExecuteWithTextNeedsExactlyOneParameter) {
  add_job("j1", std::nullopt);
  add_job("j2", std::nullopt);
  // The result is the number of changed rows: of the two jobs only j2 differs from the bound id.
  auto changed = execute_with_text(db, "UPDATE jobs SET stage = 'x' WHERE id <> ?1", "j1");
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(*changed, 1);

  auto none = execute_with_text(db, "UPDATE jobs SET stage = 'y'", "j1");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "Wrong number of parameters passed to query. Got 1, needed 0");
  auto two = execute_with_text(db, "UPDATE jobs SET stage = ?2 WHERE id = ?1", "j1");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");
  // Statements with the wrong number of parameters must not run at all. If the first one had, both
  // rows would now hold 'y'.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE stage IS NOT NULL AND stage <> 'x'"), 0);

  EXPECT_FALSE(execute_with_text(db, "DELETE FROM nowhere WHERE id = ?1", "j1").has_value());
}

TEST_F(IndexDb, IndexJobStoresChunksWithTheirStems) {
  // The first two segments share a speaker and are 100 ms apart, so they become one chunk from 0
  // to 2000. The third has another speaker and becomes a second chunk, even though it holds no
  // words.
  add_job("job-a",
          storage::segments_to_text({{0, 900, " Running fast ", "speaker_00"},
                                     {1000, 2000, "and jumping.", "speaker_00"},
                                     {2100, 3000, "...", "speaker_01"}}),
          "en");
  ASSERT_TRUE(index_job(db, "job-a").has_value());

  auto stmt = db.prepare(
      "SELECT id, job_id, idx, start_ms, end_ms, speaker, text, text_stem FROM chunks ORDER BY idx");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->get_text(0), "job-a:0");
  EXPECT_EQ(stmt->get_text(1), "job-a");
  EXPECT_EQ(stmt->get_int64(2), 0);
  EXPECT_EQ(stmt->get_int64(3), 0);
  EXPECT_EQ(stmt->get_int64(4), 2000);
  EXPECT_EQ(stmt->get_opt_text(5), "speaker_00");
  EXPECT_EQ(stmt->get_text(6), "Running fast and jumping.");
  EXPECT_EQ(stmt->get_text(7), "running fast and jumping run fast and jump");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->get_text(0), "job-a:1");
  EXPECT_EQ(stmt->get_text(6), "...");
  EXPECT_EQ(stmt->get_text(7), "");  // stored all the same
  EXPECT_FALSE(*stmt->step());

  // "run" occurs only among the stems and "jumping" only among the plain words, so both halves of
  // the index text have to be searchable.
  EXPECT_EQ(matching("run"), std::vector<std::string>{"job-a:0"});
  EXPECT_EQ(matching("jumping"), std::vector<std::string>{"job-a:0"});
  expect_fts_consistent();
}

TEST_F(IndexDb, ReindexingReplacesChunksAndDropsVectors) {
  add_job("a", storage::segments_to_text({{0, 1, "alpha", "s1"}, {2, 3, "beta", "s2"}}));
  add_job("b", storage::segments_to_text({{0, 1, "alpha", std::nullopt}}));
  ASSERT_TRUE(index_job(db, "a").has_value());
  ASSERT_TRUE(index_job(db, "b").has_value());
  // Both jobs get vectors, which shows below that reindexing a clears its own and leaves those of
  // b alone.
  add_vector("a", 0);
  add_vector("a", 1);
  add_vector("b", 0);

  ASSERT_TRUE(index_job(db, "a").has_value());  // twice: still one set
  EXPECT_EQ(chunks_of("a"), 2);
  EXPECT_EQ(vectors_of("a"), 0);
  EXPECT_EQ(vectors_of("b"), 1);  // other jobs keep theirs

  set_transcript("a", storage::segments_to_text({{0, 1, "gamma", "s1"}}));
  // Indexing has just removed the vectors of a, so a new one is needed to show that the next run
  // removes it again.
  add_vector("a", 0);
  ASSERT_TRUE(index_job(db, "a").has_value());
  EXPECT_EQ(chunks_of("a"), 1);
  EXPECT_EQ(vectors_of("a"), 0);
  // The old transcript had two chunks and the new one has one. A leftover second row would still
  // match beta.
  EXPECT_EQ(matching("beta"), std::vector<std::string>{});
  EXPECT_EQ(matching("alpha"), std::vector<std::string>{"b:0"});
  EXPECT_EQ(matching("gamma"), std::vector<std::string>{"a:0"});
  expect_fts_consistent();

  // An empty transcript, or one of blank texts only, leaves the job without chunks or vectors.
  for (const char* empty : {"[]", R"([{"startMs":0,"endMs":1,"text":"  ","speaker":null}])"}) {
    // Each round has to start with a chunk in place. The vector comes after this call because
    // indexing would delete it.
    ASSERT_TRUE(index_job(db, "a").has_value());
    add_vector("a", 0);
    set_transcript("a", empty);
    ASSERT_TRUE(index_job(db, "a").has_value()) << empty;
    EXPECT_EQ(chunks_of("a"), 0) << empty;
    EXPECT_EQ(vectors_of("a"), 0) << empty;
    // Puts back a transcript with text, which the next round indexes before it tries its own empty
    // variant.
    set_transcript("a", storage::segments_to_text({{0, 1, "gamma", "s1"}}));
  }
  expect_fts_consistent();

  // Deleting a job takes its chunks, index entries and vectors along without any call here.
  ASSERT_TRUE(index_job(db, "b").has_value());
  add_vector("b", 0);
  ASSERT_TRUE(execute_with_text(db, "DELETE FROM jobs WHERE id = ?1", "b").has_value());
  EXPECT_EQ(chunks_of("b"), 0);
  EXPECT_EQ(vectors_of("b"), 0);
  EXPECT_EQ(matching("alpha"), std::vector<std::string>{});
  expect_fts_consistent();
}

TEST_F(IndexDb, NothingChangesWithoutAUsableTranscript) {
  add_job("a", storage::segments_to_text({{0, 1, "alpha", std::nullopt}}));
  ASSERT_TRUE(index_job(db, "a").has_value());
  add_vector("a", 0);

  // An unknown job counts as success, since there is nothing to index.
  EXPECT_TRUE(index_job(db, "no-such-job").has_value());

  // The repeated "text" key makes the transcript unreadable. That is not an error for the caller,
  // and the earlier chunk and its vector both survive.
  set_transcript("a", R"([{"startMs":0,"endMs":1,"text":"x","text":"y"}])");
  EXPECT_TRUE(index_job(db, "a").has_value());  // logged, earlier chunks stay
  EXPECT_EQ(chunks_of("a"), 1);
  EXPECT_EQ(vectors_of("a"), 1);
}

TEST_F(IndexDb, AFailedWriteKeepsTheEarlierChunksAndVectors) {
  add_job("a", storage::segments_to_text({{0, 1, "alpha", "s1"}, {5, 6, "beta", "s2"}}));
  ASSERT_TRUE(index_job(db, "a").has_value());
  add_vector("a", 0);
  // The trigger refuses only the chunk with this exact text, so a transcript can fail part of the
  // way through its rows.
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER refuse BEFORE INSERT ON chunks WHEN new.text = 'omega' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

  // gamma is accepted before omega is refused. RAISE(ABORT) undoes just the failing statement, so
  // index_job itself has to roll back the gamma row and the removal of the old chunks and vector.
  set_transcript("a", storage::segments_to_text({{0, 1, "gamma", "s1"}, {5, 6, "omega", "s2"}}));
  auto failed = index_job(db, "a");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "refused");
  EXPECT_EQ(chunks_of("a"), 2);
  EXPECT_EQ(vectors_of("a"), 1);
  EXPECT_EQ(matching("alpha"), std::vector<std::string>{"a:0"});
  EXPECT_EQ(matching("gamma"), std::vector<std::string>{});
  expect_fts_consistent();
  // The connection is usable again afterwards (no transaction left open).
  EXPECT_TRUE(db.exec("BEGIN; COMMIT;").has_value());
}

// A transcript written with its index. Refused new chunks leave the new transcript stored with no chunks
// and no vectors (the error handed to the caller, the connection free again), so the search finds neither
// text until the next start's back-fill indexes the new one. A refused transcript, or earlier chunks or
// vectors that cannot be removed, fail the write as a whole: nothing changes.
TEST_F(IndexDb, ATranscriptIsNeverStoredBesideTheEarlierIndex) {
  const std::string before = storage::segments_to_text({{0, 1, "alpha", "s1"}, {5, 6, "beta", "s2"}});
  const std::vector<Segment> after{{0, 1, "gamma", "s1"}, {5, 6, "omega", "s2"}};
  // Each trigger breaks one step of the write, and stored says whether the new transcript should
  // be in place afterwards. That is so only when the new chunks fail, because by then the old
  // index can go.
  const struct {
    const char* name;
    const char* trigger;
    bool stored;
  } cases[] = {
      {"new chunks refused", "BEFORE INSERT ON chunks WHEN new.text = 'omega'", true},
      {"earlier chunks kept", "BEFORE DELETE ON chunks", false},
      {"earlier vectors kept", "BEFORE DELETE ON chunk_vectors", false},
      {"transcript refused", "BEFORE UPDATE ON transcripts", false},
  };
  // With the current version recorded, the back-fill at the end of each round looks only for jobs
  // without an index. With no version it would rebuild everything and hide which state the write
  // had left.
  ASSERT_TRUE(db.exec("INSERT INTO settings (key, value) VALUES ('search_chunk_version', '1')"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_job("a", before);
    ASSERT_TRUE(index_job(db, "a").has_value());
    add_vector("a", 0);
    ASSERT_TRUE(db.exec(
        fmt::format("CREATE TRIGGER refuse {} BEGIN SELECT RAISE(ABORT, 'refused'); END", c.trigger)));
    std::vector<std::string> index_errors;
    // The index is built from the new segments before the write begins. The first callback stores
    // the transcript, and the second receives an error that hit the chunks alone.
    auto stored = store_transcript_with_index(
        db, "a", build_job_index(after, "en"),
        [&] { return storage::store_transcript_parts(db, "a", storage::split_into_parts(after)); },
        [&](const storage::DbError& error) { index_errors.push_back(error.message); });

    EXPECT_EQ(stored.has_value(), c.stored);
    EXPECT_EQ(stored ? "" : stored.error().message, c.stored ? "" : "refused");
    // One failure is reported in one place: through the callback when the transcript was stored,
    // otherwise through the returned error.
    EXPECT_EQ(index_errors, c.stored ? std::vector<std::string>{"refused"} : std::vector<std::string>{});
    EXPECT_EQ(*storage::load_segments_json(db, "a"), c.stored ? storage::segments_to_text(after) : before);
    EXPECT_EQ(matching("alpha"), c.stored ? std::vector<std::string>{} : std::vector<std::string>{"a:0"});
    // gamma is missing even where the transcript was stored. Its chunk would have been accepted,
    // but the refusal of omega takes the job's whole set of new chunks with it.
    EXPECT_EQ(matching("gamma"), std::vector<std::string>{});
    EXPECT_EQ(vectors_of("a"), c.stored ? 0 : 1);
    // The stamp has to come and go with the vectors: one row while the old vector stays, none once
    // it is removed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM vector_stamps WHERE job_id = ?1", "a"), c.stored ? 0 : 1);
    EXPECT_EQ(count("SELECT total FROM index_counts"), 1);
    // The job stays in the total in every case, and it counts as indexed only while it has chunks.
    EXPECT_EQ(count("SELECT indexed FROM index_counts"), c.stored ? 0 : 1);
    expect_fts_consistent();
    EXPECT_TRUE(db.exec("BEGIN; COMMIT;").has_value());

    // The next start indexes what the transcript says.
    ASSERT_TRUE(db.exec("DROP TRIGGER refuse"));
    test::FakeApp app;
    backfill_search_index(app, path());
    EXPECT_EQ(matching("alpha"), c.stored ? std::vector<std::string>{} : std::vector<std::string>{"a:0"});
    EXPECT_EQ(matching("gamma"), c.stored ? std::vector<std::string>{"a:0"} : std::vector<std::string>{});
    EXPECT_EQ(count("SELECT indexed FROM index_counts"), 1);
    expect_fts_consistent();
    // Clears the job so that the next round can insert "a" again, since add_job is a plain insert.
    ASSERT_TRUE(db.exec("DELETE FROM jobs"));
  }
}

// ---- back-fill ----------------------------------------------------------------------------------

// Records, beside each event, whether the back-fill flag was set while it was sent.
class RecordingApp : public test::FakeApp {
 public:
  void emit(std::string_view event, const util::Json& payload) override {
    // Read before the event is passed on, so entry n of flags belongs to event n.
    flags.push_back(search_indexing.load());
    FakeApp::emit(event, payload);
  }

  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.payload.dump());
    return out;
  }

  std::vector<bool> flags;
};

TEST(IndexStatus, JsonKeysInOrder) {
  EXPECT_EQ(index_status_to_json({3, 7, true}).dump(), R"({"indexed":3,"total":7,"indexing":true})");
}

TEST_F(IndexDb, BackfillRebuildsOnAnOldVersionAndIndexesWhatIsMissing) {
  add_job("a", storage::segments_to_text({{0, 1, "alpha", std::nullopt}}));
  add_job("b", storage::segments_to_text({{0, 1, "beta", std::nullopt}}), "en");
  add_job("empty", "[]");
  add_job("no-transcript", std::nullopt);
  ASSERT_TRUE(index_job(db, "a").has_value());
  // Chunks built under other rules.
  ASSERT_TRUE(db.exec("UPDATE chunks SET text_stem = 'stale' WHERE job_id = 'a'"));
  add_vector("a", 0);
  // A recorded version other than the current one makes the pass rebuild a, although a already has
  // a chunk.
  ASSERT_TRUE(db.exec("INSERT INTO settings (key, value) VALUES ('search_chunk_version', '0')"));

  RecordingApp app;
  backfill_search_index(app, path());

  EXPECT_FALSE(search_indexing.load());
  EXPECT_EQ(app.event_names(), (std::vector<std::string>(3, "search:index")));
  // The total is 2: the job with an empty transcript and the job without one are not counted. Two
  // jobs give two progress events and a closing one.
  EXPECT_EQ(app.payloads(), (std::vector<std::string>{R"({"indexed":1,"total":2,"indexing":true})",
                                                      R"({"indexed":2,"total":2,"indexing":true})",
                                                      R"({"indexed":2,"total":2,"indexing":false})"}));
  // The flag is already cleared when the closing event goes out, so a listener that checks it then
  // agrees with the payload.
  EXPECT_EQ(app.flags, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'search_chunk_version' AND value = '1'"), 1);
  EXPECT_EQ(matching("stale"), std::vector<std::string>{});
  EXPECT_EQ(matching("alpha"), std::vector<std::string>{"a:0"});
  EXPECT_EQ(matching("beta"), std::vector<std::string>{"b:0"});
  EXPECT_EQ(vectors_of("a"), 0);  // re-chunked
  expect_fts_consistent();

  // Everything current: one final event, nothing indexed.
  RecordingApp again;
  backfill_search_index(again, path());
  // The total counts the work of this pass and not the jobs in the database, so it is 0 here.
  EXPECT_EQ(again.payloads(), std::vector<std::string>{R"({"indexed":0,"total":0,"indexing":false})"});
}

TEST_F(IndexDb, BackfillWithoutAVersionRebuildsEverything) {
  // No version is stored, so the job is indexed again although its chunk is already complete.
  add_job("a", storage::segments_to_text({{0, 1, "alpha", std::nullopt}}));
  ASSERT_TRUE(index_job(db, "a").has_value());
  add_vector("a", 0);
  RecordingApp app;
  backfill_search_index(app, path());
  EXPECT_EQ(app.payloads(), (std::vector<std::string>{R"({"indexed":1,"total":1,"indexing":true})",
                                                      R"({"indexed":1,"total":1,"indexing":false})"}));
  // The query returns the comparison itself, which is 1 when the pass has recorded the version.
  EXPECT_EQ(count("SELECT value = '1' FROM settings WHERE key = 'search_chunk_version'"), 1);
  EXPECT_EQ(chunks_of("a"), 1);
}

// A job that fails otherwise is tried once more at the end of the pass, then said.
TEST_F(IndexDb, BackfillGoesOnPastAJobThatFails) {
  ASSERT_TRUE(db.exec("INSERT INTO settings (key, value) VALUES ('search_chunk_version', '1')"));
  add_job("a", storage::segments_to_text({{0, 1, "omega", std::nullopt}}));
  add_job("b", storage::segments_to_text({{0, 1, "beta", std::nullopt}}));
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER refuse BEFORE INSERT ON chunks WHEN new.text = 'omega' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  test::LogCapture log(SEARCH_LOG_TARGET);
  RecordingApp app;
  backfill_search_index(app, path());
  // Progress counts jobs dealt with, not jobs that succeeded: it reaches 2 although a ends without
  // chunks.
  EXPECT_EQ(app.payloads(), (std::vector<std::string>{R"({"indexed":1,"total":2,"indexing":true})",
                                                      R"({"indexed":2,"total":2,"indexing":true})",
                                                      R"({"indexed":2,"total":2,"indexing":false})"}));
  EXPECT_EQ(chunks_of("a"), 0);
  EXPECT_EQ(chunks_of("b"), 1);
  // The job is tried twice but logged once, so a failure is reported only when it is final.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN cannot index a: refused"});
}

// A start while another connection writes for a moment: the pass waits for it, as every writer does, and
// the first job is indexed by the time its progress is sent.
TEST_F(IndexDb, BackfillWaitsForABusyDatabase) {
  ASSERT_TRUE(db.exec("INSERT INTO settings (key, value) VALUES ('search_chunk_version', '1')"));
  add_job("a", storage::segments_to_text({{0, 1, "alpha", std::nullopt}}));
  // BEGIN IMMEDIATE takes the write lock at once, on the fixture's connection, so the pass cannot
  // write from its own until the commit.
  ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
  // The commit needs its own thread because the pass blocks the test thread while it waits.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well within the busy timeout
    ASSERT_TRUE(db.exec("COMMIT"));
  });
  class CheckingApp : public RecordingApp {
   public:
    explicit CheckingApp(std::function<int64_t()> indexed) : indexed_(std::move(indexed)) {}
    void emit(std::string_view event, const util::Json& payload) override {
      // Counted before the event is recorded, through the fixture's connection, which sees only
      // what the pass has already committed.
      chunks_when_sent.push_back(indexed_());
      RecordingApp::emit(event, payload);
    }
    std::vector<int64_t> chunks_when_sent;

   private:
    std::function<int64_t()> indexed_;
  } app([&] { return chunks_of("a"); });
  backfill_search_index(app, path());
  writer.join();
  // One entry for the progress event and one for the closing event. A 0 in front would mean that
  // progress was sent before the job was indexed.
  EXPECT_EQ(app.chunks_when_sent, (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(matching("alpha"), std::vector<std::string>{"a:0"});
}

// A start while another connection holds the database's write lock past the busy timeout: the job the pass
// could not index then is tried again in the same run, once the others are done, and every job is found.
// No "cannot index" line is written for a job that waited.
TEST_F(IndexDb, BackfillTriesAgainAJobThatFoundTheDatabaseBusy) {
  ASSERT_TRUE(db.exec("INSERT INTO settings (key, value) VALUES ('search_chunk_version', '1')"));
  add_job("a", storage::segments_to_text({{0, 1, "alpha", std::nullopt}}));
  add_job("b", storage::segments_to_text({{0, 1, "beta", std::nullopt}}));
  test::LogCapture log(SEARCH_LOG_TARGET);
  ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
  // The writer lets go once the pass has found it busy for the first job.
  class ReleasingApp : public RecordingApp {
   public:
    explicit ReleasingApp(storage::Database& writer) : writer_(writer) {}
    void emit(std::string_view event, const util::Json& payload) override {
      // Autocommit is off, and the call returns 0, while the explicit transaction is open. The
      // first event therefore commits it and later events find nothing to do. Sending that first
      // event only after the busy timeout is what makes the job's first try fail.
      if (sqlite3_get_autocommit(writer_.handle()) == 0) (void)writer_.exec("COMMIT");
      RecordingApp::emit(event, payload);
    }

   private:
    storage::Database& writer_;
  } app(db);
  backfill_search_index(app, path());
  // The second try sends no event of its own: two jobs still give two progress events and the
  // closing one.
  EXPECT_EQ(app.payloads(), (std::vector<std::string>{R"({"indexed":1,"total":2,"indexing":true})",
                                                      R"({"indexed":2,"total":2,"indexing":true})",
                                                      R"({"indexed":2,"total":2,"indexing":false})"}));
  EXPECT_EQ(app.flags, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(matching("alpha"), std::vector<std::string>{"a:0"});
  EXPECT_EQ(matching("beta"), std::vector<std::string>{"b:0"});
  // Finding the database busy is not reported as long as the later try succeeds.
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  expect_fts_consistent();
}

// Long transcripts go in by blocks of rows: a job whose block fails keeps no chunk and takes no other job
// with it, progress counts every job in order, and the index and its counts stay consistent.
TEST_F(IndexDb, BackfillOfLongTranscriptsGoesOnPastAJobThatFails) {
  ASSERT_TRUE(db.exec("INSERT INTO settings (key, value) VALUES ('search_chunk_version', '1')"));
  // Each segment a chunk of its own (speakers alternate): 1500 chunks a job, inserted in several blocks.
  auto transcript = [](const std::string& word) {
    std::vector<storage::Segment> segments;
    // Neighbouring segments are only 5 ms apart and the texts are short, so the change between
    // speaker_00 and speaker_01 is the only thing that keeps them in separate chunks.
    for (int i = 0; i < 1500; ++i) {
      segments.push_back(
          {i * 10, i * 10 + 5, word + " " + std::to_string(i), fmt::format("speaker_{:02}", i % 2)});
    }
    return storage::segments_to_text(segments);
  };
  const std::vector<std::string> ids = {"a", "b", "c", "d", "e"};
  // Only c contains omega. It stands in the middle, so jobs before and after it show whether its
  // failure spreads. Its refused row is number 700, after many that were accepted, and those must
  // disappear too.
  for (const auto& id : ids) add_job(id, transcript(id == "c" ? "omega" : "alpha"), "en");
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER refuse BEFORE INSERT ON chunks WHEN new.text = 'omega 700' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

  RecordingApp app;
  backfill_search_index(app, path());

  std::vector<std::string> expected;
  for (size_t i = 1; i <= ids.size(); ++i) {
    // Doubled braces are how fmt writes a literal brace; the single pair takes the number.
    expected.push_back(fmt::format(R"({{"indexed":{},"total":5,"indexing":true}})", i));
  }
  expected.push_back(R"({"indexed":5,"total":5,"indexing":false})");
  EXPECT_EQ(app.payloads(), expected);
  for (const auto& id : ids) EXPECT_EQ(chunks_of(id), id == "c" ? 0 : 1500) << id;
  EXPECT_EQ(matching("omega"), std::vector<std::string>{});
  // 1499 is the number in the last segment of every job, so four matches mean that the four good
  // jobs were written to the end and c was not.
  EXPECT_EQ(matching("1499").size(), 4u);
  // The stored count leaves out the failed job, although the progress events counted it and
  // reached 5.
  EXPECT_EQ(count("SELECT indexed FROM index_counts"), 4);
  expect_fts_consistent();
}

TEST(Backfill, AConnectionThatCannotBeOpenedSendsNothing) {
  test::TempDir dir;
  RecordingApp app;
  // SQLite creates a missing file but not a missing folder, so opening fails. Not even the closing
  // event is sent, and the flag must not stay set.
  backfill_search_index(app, dir / "missing-folder" / "zlt.db");
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(search_indexing.load());
}

}  // namespace
}  // namespace zaltrin::search
