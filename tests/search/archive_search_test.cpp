/*
 * Runs the full-text search over transcripts against a real SQLite database that the fixture opens
 * anew for each test. The fixture stores a job and its transcript, lets index_job turn the
 * transcript into chunks, and searches at a fixed time so that the age of a recording is exact.
 * The tests then look at which hits come back, in what order, under which caps and with which
 * counts. Where a result could drift from the stored rows, it is compared with a plain SQL
 * statement written out in the test.
 */
#include "search/archive_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "search/index.h"
#include "search/query.h"
#include "storage/transcripts/segment.h"
#include "support/temp_dir.h"

namespace zaltrin::search {
namespace {

using storage::Database;
using storage::Segment;

// The present time in milliseconds that every search here gets, so that recency does not depend on
// the clock of the machine.
constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kDayMs = 86'400'000;

// Records the SQL of every statement that starts running on a connection.
class StatementLog {
 public:
  // SQLite keeps the address of this object as the context of its callback. The object must
  // therefore stay where it is, which is why copying is deleted, and the connection must outlive
  // it.
  explicit StatementLog(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
  }
  // An empty mask and a null callback end the trace; without this the next statement on the
  // connection would write into a destroyed object.
  ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  bool ran(std::string_view piece) const {
    for (const auto& sql : statements) {
      if (sql.find(piece) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> statements;

 private:
  // For SQLITE_TRACE_STMT the third argument is the prepared statement. sqlite3_sql gives its text
  // with the placeholders still in it, so ran() can look for pieces of SQL but not for bound
  // values.
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    static_cast<StatementLog*>(self)->statements.emplace_back(sql != nullptr ? sql : "");
    return 0;
  }
  sqlite3* db_;
};

// One recording to store. The tests fill it by position, so the order of the fields matters: a new
// field belongs at the end, or the values of the existing rows shift.
struct JobRow {
  std::string id;
  std::vector<std::string> chunks;  // one chunk per text (segments far apart)
  std::optional<std::string> language = "en";
  std::string status = "done";
  // 1000 days before kNow, far outside the 90 days that earn the recency bonus, so a job gets that
  // bonus only when a test gives it a newer date.
  int64_t created_at = kNow - 1000 * kDayMs;
  std::optional<int64_t> recorded_at;
  std::optional<std::string> source_path;
  std::optional<std::string> note_color;
  std::optional<std::string> speaker = "speaker_00";
};

class ArchiveSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_db(dir / storage::DB_FILE_NAME);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    db = std::move(*opened);
  }

  // Writes the job, then its transcript, then indexes it: index_job gets only the id, so the rows
  // must be stored before it runs. A failed ASSERT leaves this helper only, and the test goes on
  // with the failure recorded.
  void add(const JobRow& job) {
    const std::string path = job.source_path.value_or("/rec/" + job.id + ".wav");
    auto inserted = db.execute(
        "INSERT INTO jobs (id, source_path, size_bytes, status, created_at, recorded_at, note_color, "
        "duration_ms) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, 60000)",
        job.id, path, job.status, job.created_at, job.recorded_at, job.note_color);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
    std::vector<Segment> segments;
    int64_t at = 0;
    // Text number i, counted from 0, runs from i * 10000 to i * 10000 + 1000 ms. The third text of
    // job "many" is therefore the hit "many@20000", and a job without texts stores an empty list
    // and gets no chunk.
    for (const auto& text : job.chunks) {
      segments.push_back({at, at + 1000, text, job.speaker});
      at += 10'000;  // a pause that closes the chunk
    }
    auto stored = db.execute(
        "INSERT INTO transcripts (job_id, language, segments_json, created_at) VALUES (?1, ?2, ?3, 1)",
        job.id, job.language, storage::segments_to_text(segments));
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    ASSERT_TRUE(index_job(db, job.id).has_value());
  }

  // An error is recorded as a test failure and answered with empty results, so that the caller can
  // go on reading them.
  SearchResults search(std::string_view query, const SearchFilter& filter = {}) {
    auto results = fts_search(db, query, filter, kNow);
    EXPECT_TRUE(results.has_value()) << (results ? "" : results.error().message);
    return results.value_or(SearchResults{});
  }

  // "job@startMs" of every hit, in order.
  static std::vector<std::string> hits(const SearchResults& results) {
    std::vector<std::string> out;
    for (const auto& hit : results.hits) out.push_back(hit.job_id + "@" + std::to_string(hit.start_ms));
    return out;
  }

  // Jobs of the hits in order, each once.
  static std::vector<std::string> jobs(const SearchResults& results) {
    // Compares with the last id only: a, a, b becomes a, b. The tests that use it give each job a
    // single chunk, so no job can come back later in the list.
    std::vector<std::string> out;
    for (const auto& hit : results.hits) {
      if (out.empty() || out.back() != hit.job_id) out.push_back(hit.job_id);
    }
    return out;
  }

  // Declared before db and so destroyed after it: the database object is gone before the folder
  // object that holds its file.
  test::TempDir dir;
  Database db;
};

TEST_F(ArchiveSearch, QueriesWithoutAWordAnswerTheCountsOnly) {
  add({"a", {"hello world"}});
  add({"empty", {}});
  // A flag shared by the whole process, reported as "indexing" in the results. It is set back at
  // the end so that later tests see it off; the checks in the loop are EXPECTs, which do not leave
  // the test early.
  search_indexing.store(true);
  for (const char* query : {"", "   ", "?!", "\"\"", "- , ."}) {
    // A new log for each query, made after the jobs were added, holds the statements of this one
    // search. The job without chunks is in neither number of the expected answer, since its
    // transcript is empty.
    StatementLog log(db.handle());
    const SearchResults results = search(query);
    EXPECT_EQ(search_results_to_json(results).dump(),
              R"({"total":0,"hits":[],"indexed":1,"totalJobs":1,"indexing":true})")
        << query;
    EXPECT_FALSE(log.ran("MATCH")) << query;
    EXPECT_TRUE(log.ran("FROM index_counts")) << query;
  }
  search_indexing.store(false);
}

TEST_F(ArchiveSearch, IndexCountsCountTranscriptsAndIndexedJobs) {
  add({"a", {"one", "two"}});
  add({"b", {"three"}});
  add({"blank", {}});  // "[]"
  add({"long", {std::string(20000, 'w')}});
  // Stored values of every kind: the counts must be those of the plain statements.
  const struct {
    const char* id;
    const char* value;
  } odd[] = {{"e", "''"},
             {"w", "' []'"},
             {"x", "'[]x'"},
             {"y", "'[ ]'"},
             {"blob", "x'5b5d'"},
             {"eblob", "x''"},
             {"num", "CAST(12 AS INTEGER)"},
             {"nl", "'[]\n'"}};
  // These rows never pass through index_job, so they can raise the total but not the number of
  // indexed jobs.
  for (const auto& row : odd) {
    ASSERT_TRUE(
        db.execute("INSERT INTO jobs (id, source_path, size_bytes, status, created_at) VALUES "
                   "(?1, '/x.wav', 1, 'done', 1)",
                   row.id));
    // The value is pasted in as an SQL literal, not bound as text, so that blobs and the cast
    // number reach the database as such.
    ASSERT_TRUE(db.exec(
        fmt::format("INSERT INTO transcripts (job_id, segments_json, created_at) VALUES ('{}', {}, 1)",
                    row.id, row.value)));
  }
  auto scalar = [&](const char* sql) {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.has_value() && *stmt->step());
    return stmt->get_int64(0);
  };
  auto counts = index_counts(db);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->total, scalar("SELECT COUNT(*) FROM transcripts WHERE segments_json NOT IN ('[]', '')"));
  EXPECT_EQ(counts->indexed, scalar("SELECT COUNT(DISTINCT job_id) FROM chunks"));
  // Indexed comes first, then the total. Jobs a, b and long have chunks, which gives 3. The total
  // adds seven of the eight odd rows, all but the empty text, which gives 10: a value with a blank
  // or newline around the brackets is another text than '[]', and in SQLite a blob never equals a
  // text.
  EXPECT_EQ(*counts, (IndexStatus{3, 10, false}));

  // Removes the chunks with plain SQL, without index_job, and the count of indexed jobs must still
  // follow.
  ASSERT_TRUE(db.exec("DELETE FROM chunks"));
  EXPECT_EQ(index_counts(db).value_or(IndexStatus{}).indexed, 0);
}

// The counts are kept by triggers rather than counted by each search: whatever writes the transcripts or
// the chunks, they stay those of the two counting statements.
TEST_F(ArchiveSearch, KeptCountsFollowEveryWayTheIndexChanges) {
  auto scalar = [&](const char* sql) {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.has_value() && *stmt->step());
    return stmt->get_int64(0);
  };
  auto run = [&](const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; };
  auto reindex = [&](const char* id) { ASSERT_TRUE(index_job(db, id)); };
  // The JSON is pasted between single quotes in the statements below, which works because it
  // contains none itself.
  const std::string one_chunk = storage::segments_to_text({{0, 1000, "four", std::nullopt}});
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps share one database and each starts from what the one before left, so their order
  // matters. After the first, a and b count in both numbers; emptying b brings both down to 1, and
  // storing blank with a chunk brings them back to 2.
  const Step steps[] = {
      {"indexing",
       [&] {
         add({"a", {"one", "two"}});
         add({"b", {"three"}});
         add({"blank", {}});
       }},
      {"re-indexing with other chunks",
       [&] {
         run("UPDATE transcripts SET segments_json = '" + one_chunk + "' WHERE job_id = 'a'");
         reindex("a");
       }},
      {"re-indexing to no chunks",
       [&] {
         run("UPDATE transcripts SET segments_json = '[]' WHERE job_id = 'b'");
         reindex("b");
       }},
      {"a transcript stored again over the old one",
       [&] {
         run("INSERT INTO transcripts (job_id, segments_json, created_at) VALUES ('blank', '" + one_chunk +
             "', 1) ON CONFLICT(job_id) DO UPDATE SET segments_json = excluded.segments_json");
         reindex("blank");
       }},
      {"stored values of every kind",
       [&] {
         // The two rows cross over: blob starts as a counted value and ends as the empty text,
         // while empty starts uncounted and ends as a counted one. An update must thus be able to
         // raise the total as well as lower it.
         run("INSERT INTO jobs (id, source_path, size_bytes, status, created_at) VALUES"
             " ('blob', '/x.wav', 1, 'done', 1), ('empty', '/y.wav', 1, 'done', 1)");
         run("INSERT INTO transcripts (job_id, segments_json, created_at) VALUES ('blob', x'5b5d', 1),"
             " ('empty', '', 1)");
         run("UPDATE transcripts SET segments_json = CAST(12 AS INTEGER) WHERE job_id = 'empty'");
         run("UPDATE transcripts SET segments_json = '' WHERE job_id = 'blob'");
       }},
      {"chunks moved to another recording",
       [&] { run("UPDATE chunks SET job_id = 'b' WHERE job_id = 'a'"); }},
      {"chunks of two recordings made one",
       [&] { run("UPDATE chunks SET job_id = 'b', idx = idx + 100 WHERE job_id = 'blank'"); }},
      {"a recording deleted", [&] { run("DELETE FROM jobs WHERE id = 'b'"); }},
      {"the index dropped to be built again",
       [&] {
         // Adds a job with two chunks first, so that there is something to count before all the
         // chunks go in one statement.
         add({"c", {"five", "six"}});
         run("DELETE FROM chunks");
       }},
  };
  // Comparing after each step, not once at the end, keeps two errors from cancelling out and names
  // the change that caused the difference.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    auto counts = index_counts(db);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->total,
              scalar("SELECT COUNT(*) FROM transcripts WHERE segments_json NOT IN ('[]', '')"));
    EXPECT_EQ(counts->indexed, scalar("SELECT COUNT(DISTINCT job_id) FROM chunks"));
  }
}

TEST_F(ArchiveSearch, StemsOfTheTranscriptLanguagesFindInflectedWords) {
  add({"en", {"We meet on Monday"}});
  add({"ja", {"meetings of the board"}, "ja"});
  add({"ru", {"Обсудили бюджет"}, "ru"});

  // Without a language filter the stemmers of every transcript language apply.
  std::vector<std::string> both = hits(search("meetings"));
  // Sorted because only the set of hits matters here, not which of the two ranks higher.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"en@0", "ja@0"}));
  EXPECT_EQ(hits(search("бюджета")), std::vector<std::string>{"ru@0"});
  // With a language: its stemmer only, and only its transcripts.
  EXPECT_EQ(hits(search("meetings", {.language = "en"})), std::vector<std::string>{"en@0"});
  EXPECT_EQ(hits(search("meetings", {.language = "ja"})), std::vector<std::string>{"ja@0"});
  // The transcript marked "ja" holds "meetings" and is found by that very word above, but no
  // stemming ties "meet" to it.
  EXPECT_EQ(hits(search("meet", {.language = "ja"})), std::vector<std::string>{});
  // A quoted term is a phrase: its words adjacent and in order.
  EXPECT_EQ(hits(search("\"on Monday\"")), std::vector<std::string>{"en@0"});
  EXPECT_EQ(hits(search("\"Monday on\"")), std::vector<std::string>{});
  // Every term must match.
  EXPECT_EQ(hits(search("meet board")), std::vector<std::string>{});
}

TEST_F(ArchiveSearch, CapsApplyInRankingOrder) {
  // Job "many" has seven matches, each better (shorter) than the one match of job "one".
  std::vector<std::string> seven;
  // Gives "budget " followed by 0 to 6 letters x, so each chunk has at most two words and bm25
  // favours it over the long text of job "one".
  for (int i = 0; i < 7; ++i) seven.push_back("budget " + std::string(static_cast<size_t>(i), 'x'));
  add({"many", seven});
  add({"one", {"budget and many more words than the others have here"}});

  // At most five hits come from one job, so many@50000 and many@60000 are left out although they
  // rank above one@0. The total still counts all 7 + 1 matches, since it is taken before the caps.
  const SearchResults capped = search("budget");
  EXPECT_EQ(capped.total, 8u);
  EXPECT_EQ(hits(capped), (std::vector<std::string>{"many@0", "many@10000", "many@20000", "many@30000",
                                                    "many@40000", "one@0"}));
  const SearchResults all = search("budget", {.show_all = true});
  EXPECT_EQ(all.total, 8u);
  EXPECT_EQ(all.hits.size(), 8u);

  // The total cap: 45 jobs of 5 matches each.
  for (int j = 0; j < 45; ++j) add({"bulk" + std::to_string(j), std::vector<std::string>(5, "plan")});
  // 45 * 5 = 225 matches, and no job has more than five, so the cap per job removes nothing and
  // the cut to 200 is the work of the total cap alone.
  const SearchResults bulk = search("plan");
  EXPECT_EQ(bulk.total, 225u);
  EXPECT_EQ(bulk.hits.size(), 200u);
  EXPECT_EQ(search("plan", {.show_all = true}).hits.size(), 225u);
}

TEST_F(ArchiveSearch, ScoreIsTheRawBm25AndBonusesOnlyRank) {
  // Ten chunks without the word keep it in fewer than half of all chunks. FTS5 gives a term found
  // in more than half of the rows next to no weight, and the scores would then hardly differ.
  add({"filler", std::vector<std::string>(10, "nothing to see")});
  // The path bonus (-1) outranks the recency bonus (-0.25), which outranks a slightly better match.
  add({"old", {"quarterly budget"}});
  add({"recent", {"quarterly budget"}, "en", "done", kNow - 1000 * kDayMs, kNow - 5 * kDayMs});
  add({"named",
       {"quarterly budget review"},
       "en",
       "done",
       kNow - 1000 * kDayMs,
       std::nullopt,
       "C:/Rec/Budget-2024.wav"});
  // No recording date, so the creation date counts: 89 days is just inside the 90 day window.
  add({"created", {"quarterly budget report"}, "en", "done", kNow - 89 * kDayMs});
  // Created yesterday but recorded 1000 days ago. The recording date wins when there is one, so
  // this job gets no bonus and comes last.
  add({"stale", {"quarterly budget numbers"}, "en", "done", kNow - kDayMs, kNow - 1000 * kDayMs});

  const SearchResults results = search("Budget");
  EXPECT_EQ(jobs(results), (std::vector<std::string>{"named", "recent", "created", "old", "stale"}));
  EXPECT_EQ(results.total, 5u);

  // The bare bm25 value of each job, read straight from the index. The hits must carry exactly
  // these numbers, so a bonus may move a hit but must not show in its score.
  std::map<std::string, double> plain;
  auto stmt = db.prepare(
      "SELECT c.job_id, bm25(chunks_fts) FROM chunks_fts JOIN chunks c ON c.rowid = chunks_fts.rowid "
      "WHERE chunks_fts MATCH 'budget'");
  ASSERT_TRUE(stmt.has_value());
  while (*stmt->step()) plain[stmt->get_text(0)] = stmt->get_double(1);
  for (const auto& hit : results.hits) EXPECT_DOUBLE_EQ(hit.score, plain.at(hit.job_id)) << hit.job_id;
  // A lower bm25 is a better match. By the text alone "old" would come before "created", so their
  // order above can only come from the recency bonus.
  EXPECT_LT(plain.at("old"), plain.at("created"));

  // The hit's fields.
  const SearchHit& named = results.hits.front();
  EXPECT_EQ(named.job_title, "Budget-2024");
  EXPECT_EQ(named.source_path, "C:/Rec/Budget-2024.wav");
  // Stays empty in the hit: the creation date stands in for it when ranking and filtering, but is
  // not reported as a recording date.
  EXPECT_EQ(named.recorded_at, std::nullopt);
  EXPECT_EQ(named.created_at, kNow - 1000 * kDayMs);
  EXPECT_EQ(named.duration_ms, 60000);
  EXPECT_EQ(named.end_ms, 1000);
  EXPECT_EQ(named.speaker, "speaker_00");
  EXPECT_EQ(named.snippet, "quarterly budget review");
  const auto json = search_hit_to_json(named);
  // Compared as an ordered list, so a renamed, added or moved field fails the check.
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"jobId", "jobTitle", "sourcePath", "recordedAt", "createdAt",
                                      "durationMs", "startMs", "endMs", "speaker", "snippet", "score"}));
}

TEST_F(ArchiveSearch, FiltersAloneAndCombined) {
  // The rows differ in small ways that the filters must tell apart: jan has a recording date later
  // than its creation date, mar lies in a folder whose name merely begins like C:\Rec, and low has
  // the same folder in lower case.
  add({"jan", {"budget"}, "en", "done", 1000, 1'000'000, "C:\\Rec\\jan.wav", "red", "Anna"});
  add({"feb",
       {"budget"},
       "en",
       "done",
       2'000'000,
       std::nullopt,
       "C:/Rec/sub/feb.wav",
       std::nullopt,
       "Boris"});
  add({"mar", {"budget"}, "ru", "failed", 3'000'000, std::nullopt, "C:\\Records\\mar.wav", "red", "Anna"});
  add({"low", {"budget"}, "en", "done", 4'000'000, std::nullopt, "c:\\rec\\low.wav", "blue", "Anna"});
  add({"queued", {"budget"}, "en", "queued", 5'000'000});
  add({"running", {"budget"}, "en", "running", 6'000'000});

  using Jobs = std::vector<std::string>;
  auto found = [&](const SearchFilter& filter) {
    Jobs out = jobs(search("budget", filter));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(found({}), (Jobs{"feb", "jan", "low", "mar"}));
  EXPECT_EQ(found({.from = 2'000'000}), (Jobs{"feb", "low", "mar"}));
  // Both ends are inclusive. A start one millisecond after the date of jan leaves it out, while
  // mar lies exactly on the end and stays.
  EXPECT_EQ(found({.from = 1'000'001, .to = 3'000'000}), (Jobs{"feb", "mar"}));
  EXPECT_EQ(found({.to = 1'000'000}), (Jobs{"jan"}));  // recorded_at before created_at
  EXPECT_EQ(found({.speaker = "Anna"}), (Jobs{"jan", "low", "mar"}));
  EXPECT_EQ(found({.speaker = "anna"}), Jobs{});
  // Separators are treated alike, so jan and feb both match. The folder must end where a path part
  // ends, which leaves out C:\Records, and letter case counts, which leaves out c:\rec.
  EXPECT_EQ(found({.folder = "C:/Rec"}), (Jobs{"feb", "jan"}));
  EXPECT_EQ(found({.folder = "C:\\Rec\\sub\\"}), (Jobs{"feb"}));
  // An empty folder is a filter that matches nothing; it does not mean that no folder filter was
  // given.
  EXPECT_EQ(found({.folder = ""}), Jobs{});
  EXPECT_EQ(found({.language = "ru"}), (Jobs{"mar"}));
  EXPECT_EQ(found({.status = "failed"}), (Jobs{"mar"}));
  // Queued and running jobs are left out of every search, so asking for that status finds nothing
  // although such a job has a matching chunk.
  EXPECT_EQ(found({.status = "queued"}), Jobs{});
  EXPECT_EQ(found({.note_color = "red"}), (Jobs{"jan", "mar"}));
  EXPECT_EQ(found({.speaker = "Anna", .folder = "C:/Rec", .note_color = "red"}), (Jobs{"jan"}));
  EXPECT_EQ(found({.from = 0, .speaker = "Anna", .language = "en", .status = "done"}), (Jobs{"jan", "low"}));
  EXPECT_EQ(search("budget", {.note_color = "red"}).total, 2u);

  // A job without a transcript row never matches, even with chunks left.
  ASSERT_TRUE(db.exec("DELETE FROM transcripts WHERE job_id = 'low'"));
  EXPECT_EQ(found({}), (Jobs{"feb", "jan", "mar"}));
}

TEST_F(ArchiveSearch, FolderFilterTakesEitherSeparatorOnLinuxPaths) {
  add({"a", {"budget"}, "en", "done", 1, std::nullopt, "/home/u/rec/a.wav"});
  add({"b", {"budget"}, "en", "done", 1, std::nullopt, "/home/u/records/b.wav"});
  // The sibling folder "records" shares the beginning of the name and must not match, with or
  // without a separator at the end of the filter.
  for (const char* folder : {"/home/u/rec", "/home/u/rec/", "\\home\\u\\rec"}) {
    EXPECT_EQ(jobs(search("budget", {.folder = folder})), std::vector<std::string>{"a"}) << folder;
  }
}

TEST_F(ArchiveSearch, SnippetsAndTitlesOfHits) {
  // The match starts at character 125, after 120 letters x and " the ". The snippet begins 80
  // characters before it, at 45, and so keeps 75 of the x. It holds 300 characters between the
  // ellipses: 75 + 17 + 208. The newline comes out as a space.
  const std::string long_text = std::string(120, 'x') + " the budget\nline " + std::string(300, 'y');
  add({"a", {long_text}, "en", "done", 1, std::nullopt, "/rec/meeting.2024.wav"});
  const SearchResults results = search("budget");
  ASSERT_EQ(results.hits.size(), 1u);
  // Only the last extension is taken off, so a dot inside the name stays.
  EXPECT_EQ(results.hits[0].job_title, "meeting.2024");
  EXPECT_EQ(results.hits[0].snippet,
            "\u2026" + std::string(75, 'x') + " the budget line " + std::string(208, 'y') + "\u2026");
}

TEST_F(ArchiveSearch, AnyQueryGivesResultsOrNothingButNeverAnError) {
  add({"a", {"near budget 50% plan_b \"quoted\" e\u0301t\u00e9 \U0001F600 caf\u00e9 \u0130stanbul"}});
  const char* queries[] = {
      "\U0001F600",
      "\u0301",
      "e\u0301",
      "\u0130",
      "%",
      "_",
      "\"",
      "\"\"\"",
      "50%",
      "plan_b",
      "'; DROP TABLE jobs; --",
      "NEAR(a b)",
      "budget OR x",
      "AND",
      "a* b^ c:",
      "\u24b6",
      "\u0345",
      "text_stem:plan",
      "\x01\x02",
      "\xff\xfe budget",
      "caf\u00e9",
      "\u0130stanbul",
  };
  // Only success is asked for here, as several of these queries match nothing. FTS5 would reject
  // some of them as bad syntax if they reached MATCH unquoted.
  for (const char* query : queries) {
    auto results = fts_search(db, query, {}, kNow);
    EXPECT_TRUE(results.has_value()) << query;
  }
  EXPECT_EQ(jobs(search("plan_b")), std::vector<std::string>{"a"});
  EXPECT_EQ(jobs(search("\"50%\"")), std::vector<std::string>{"a"});
  EXPECT_EQ(jobs(search("CAFE")), std::vector<std::string>{"a"});  // the index folds diacritics
  EXPECT_EQ(jobs(search("\xff\xfe budget")), std::vector<std::string>{"a"});
  // The text contains near, budget and plan as words, so the query matches only because NEAR and
  // the brackets have lost their meaning as syntax.
  EXPECT_EQ(jobs(search("NEAR(budget plan)")), std::vector<std::string>{"a"});  // words, not operators

  std::string huge;
  for (int i = 0; i < 5000; ++i) huge += "budget" + std::to_string(i) + " ";
  EXPECT_TRUE(fts_search(db, huge, {}, kNow).has_value());
  EXPECT_TRUE(fts_search(db, std::string(100'000, 'b'), {}, kNow).has_value());
  // The jobs table is still there after the query that contains a DROP TABLE.
  EXPECT_TRUE(db.exec("SELECT 1 FROM jobs").has_value());
}

TEST_F(ArchiveSearch, ABonusLiftsAWeakMatchPastAFullRanking) {
  // 250 short matches fill the 200 places by themselves. The two longer texts added below score
  // worse, so they reach the top only if the bonuses are added before the ranking is cut; adding
  // them to the best 200 afterwards would lose both.
  for (int j = 0; j < 50; ++j) add({"bulk" + std::to_string(j), std::vector<std::string>(5, "plan")});
  add({"recent", {"plan of many more words"}, "en", "done", kNow - 1000 * kDayMs, kNow - kDayMs});
  add({"named",
       {"the plan with many more words than the others"},
       "en",
       "done",
       1,
       std::nullopt,
       "/rec/Plan notes.wav"});
  const SearchResults results = search("plan");
  EXPECT_EQ(results.total, 252u);
  ASSERT_EQ(results.hits.size(), 200u);
  EXPECT_EQ(results.hits[0].job_id, "named");
  EXPECT_EQ(results.hits[1].job_id, "recent");
  const auto all = search("plan", {.show_all = true});
  EXPECT_EQ(all.hits.size(), 252u);
  EXPECT_EQ(all.hits[0].job_id, "named");
}

// The search gives what its two statements give: the count, and the select whose
// rows are capped per recording.
TEST_F(ArchiveSearch, AgreesWithTheCountAndSelectStatements) {
  const char* vocabulary[] = {"budget", "plan",   "meeting", "report", "team", "sales", "numbers", "week",
                              "growth", "market", "hiring",  "client", "deal", "риск",  "бюджет",  "план"};
  uint64_t state = 7;
  // A small generator with a fixed start, so every run builds the same archive. The multiplication
  // wraps around in 64 bits, and the upper 31 bits are used because the low bits of such a
  // generator repeat quickly.
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  const char* speakers[] = {"Anna", "Boris", "Vera"};
  for (int j = 0; j < 60; ++j) {
    JobRow job;
    job.id = "job" + std::to_string(j);
    for (int c = 0; c < 10; ++c) {
      std::string text;
      const int words = 3 + static_cast<int>(next() % 10);
      for (int w = 0; w < words; ++w) text += std::string(w ? " " : "") + vocabulary[next() % 16];
      job.chunks.push_back(text);
    }
    job.language = j % 3 == 0 ? std::optional<std::string>("ru") : std::optional<std::string>("en");
    // Running is tested first: job 38 meets both conditions (38 % 11 = 5, 38 % 7 = 3) and is
    // running, so searches leave it out.
    job.status = j % 11 == 5 ? "running" : (j % 7 == 3 ? "failed" : "done");
    // Ages from 0 to 199 days fall on both sides of the 90 day limit, so some jobs get the recency
    // bonus and others do not.
    job.created_at = kNow - static_cast<int64_t>(next() % 200) * kDayMs;
    if (j % 2 == 0) job.recorded_at = kNow - static_cast<int64_t>(next() % 200) * kDayMs;
    // The file name holds a word of the vocabulary, which lets some queries earn the path bonus,
    // and one job in four lies in a Windows folder for the folder filter.
    job.source_path =
        fmt::format("{}/{}{}.wav", j % 4 == 0 ? "C:\\Rec" : "/home/u/rec", vocabulary[j % 16], j);
    job.speaker = speakers[j % 3];
    add(job);
  }

  // A filter value that is NULL switches its condition off, so one statement serves every
  // combination. The number of each placeholder is fixed by bind_search_filter, which fills ?2 to
  // ?8 after ?1 has been bound to the match expression.
  const std::string conditions =
      "WHERE chunks_fts MATCH ?1 AND j.status NOT IN ('queued', 'running') "
      "AND (?2 IS NULL OR COALESCE(j.recorded_at, j.created_at) >= ?2) "
      "AND (?3 IS NULL OR COALESCE(j.recorded_at, j.created_at) <= ?3) AND (?4 IS NULL OR c.speaker = ?4) "
      "AND (?5 IS NULL OR substr(replace(j.source_path, '/', '\\'), 1, length(?5)) = ?5) "
      "AND (?6 IS NULL OR t.language = ?6) AND (?7 IS NULL OR j.status = ?7) "
      "AND (?8 IS NULL OR j.note_color = ?8) ";
  const std::string from =
      "FROM chunks_fts JOIN chunks c ON c.rowid = chunks_fts.rowid JOIN jobs j ON j.id = c.job_id "
      "JOIN transcripts t ON t.job_id = j.id ";
  const std::string count_sql = "SELECT COUNT(*) " + from + conditions;
  // Ranks by bm25 plus the bonuses but returns the bare bm25 as the score. A bonus is negative
  // because the smallest value comes first.
  const std::string select_sql =
      "SELECT c.job_id, c.start_ms, bm25(chunks_fts) AS score " + from + conditions +
      "ORDER BY bm25(chunks_fts) + CASE WHEN ?10 IS NOT NULL AND lower(replace(j.source_path, '/', '\\')) "
      "LIKE ?10 THEN -1.0 ELSE 0.0 END + CASE WHEN COALESCE(j.recorded_at, j.created_at) >= ?11 THEN -0.25 "
      "ELSE 0.0 END LIMIT ?9";

  const struct {
    const char* query;
    SearchFilter filter;
  } cases[] = {
      {"budget", {}},
      {"plan", {}},
      {"plan", {.show_all = true}},
      {"budget plan", {}},
      {"\"budget plan\"", {}},
      {"meetings", {}},
      {"бюджета", {}},
      {"sales", {.speaker = "Anna"}},
      {"sales", {.folder = "C:/Rec"}},
      {"sales", {.language = "ru"}},
      {"report", {.from = kNow - 100 * kDayMs, .status = "done"}},
      {"growth", {.to = kNow - 50 * kDayMs, .show_all = true}},
  };
  int full_rankings = 0;  // searches with more matches than the total cap
  for (const auto& c : cases) {
    const SearchResults results = search(c.query, c.filter);
    const auto terms = parse_query_terms(c.query);
    const auto words = query_words(terms);
    auto languages = db.prepare("SELECT DISTINCT language FROM transcripts ORDER BY language");
    std::vector<StemmerCode> stemmers;
    // Without a language filter every transcript language adds its stemmer, if it has one; with a
    // filter the loop does not run and the line below it adds the one of that language.
    while (!c.filter.language && *languages->step()) {
      const auto code = stemmer_for_language(languages->get_text(0));
      if (code != NO_STEMMER) stemmers.push_back(code);
    }
    if (c.filter.language) stemmers.push_back(stemmer_for_language(*c.filter.language));
    const std::string match = match_expression(terms, stemmers);

    auto bind = [&](storage::Statement& stmt) {
      stmt.bind(1, match);
      ASSERT_TRUE(bind_search_filter(stmt, c.filter).has_value());
    };
    auto count = db.prepare(count_sql);
    ASSERT_TRUE(count.has_value());
    bind(*count);
    ASSERT_TRUE(*count->step());
    EXPECT_EQ(results.total, static_cast<uint64_t>(count->get_int64(0))) << c.query;

    auto select = db.prepare(select_sql);
    ASSERT_TRUE(select.has_value()) << select.error().message;
    bind(*select);
    const auto caps = search_caps(c.filter.show_all);
    select->bind(9, static_cast<int64_t>(caps.total));
    // The path bonus looks at the first query word only. With no words ?10 stays unbound, which
    // SQLite reads as NULL, and the bonus is off.
    if (!words.empty()) select->bind(10, "%" + words.front() + "%");
    // 90 days in milliseconds: 90 * 86'400'000.
    select->bind(11, kNow - 7'776'000'000);
    std::map<std::string, size_t> per_job;
    std::vector<std::string> expected;
    while (*select->step()) {
      // LIMIT has already cut the ranking, so a row past the cap of its job is dropped and nothing
      // moves up in its place. If 7 of 200 rows belong to one job and the cap is 5, two fall away
      // and 198 remain at most.
      if (per_job[select->get_text(0)]++ >= caps.per_job) continue;
      expected.push_back(
          fmt::format("{}@{} {:.12f}", select->get_text(0), select->get_int64(1), select->get_double(2)));
    }
    std::vector<std::string> actual;
    for (const auto& hit : results.hits) {
      // The score is written with twelve decimals on both sides, so the comparison covers job,
      // start, score and order at once.
      actual.push_back(fmt::format("{}@{} {:.12f}", hit.job_id, hit.start_ms, hit.score));
    }
    EXPECT_EQ(actual, expected) << c.query;
    // Two empty lists would agree as well and prove nothing, so each case must find something.
    EXPECT_FALSE(actual.empty()) << c.query;
    full_rankings += results.total > caps.total ? 1 : 0;
  }
  // Makes sure that the generated archive is large enough: at least two of the cases must have
  // more matches than the total cap, or the cut would go untested.
  EXPECT_GE(full_rankings, 2);
}

}  // namespace
}  // namespace zaltrin::search
