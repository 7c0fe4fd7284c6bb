/*
 * Checks how open_db creates, upgrades, refuses and reopens a database file, and what the schema's
 * triggers and cascades do once it is open. The upgrade tests share one path: make_db_at_version
 * builds a file at an older version, a plain SQLite connection puts rows or a clashing table into
 * it, and open_db then runs the migrations that are left. The plain connection comes first because
 * open_db would bring the file up to date before the old rows were in. Results are read back
 * through small query helpers that report a failing statement together with its SQL.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/db/database.h"
#include "support/temp_dir.h"

namespace zaltrin::storage {
namespace {

// Returns the first column of the first row as an integer, so the query must yield at least one
// row. It uses EXPECT because gtest's ASSERT macros work only in functions that return void.
int64_t scalar(Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  return stmt->get_int64(0);
}

// Same contract as scalar for text: a query that may find nothing has to supply its own fallback
// row, as the sizes query further down does.
std::string text_of(Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  return stmt->get_text(0);
}

// Collects column 0 of every row in the order the query gives them. The tests compare whole
// vectors, so the SQL needs an ORDER BY; a query without rows gives an empty vector.
std::vector<std::string> names(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  while (*stmt->step()) out.push_back(stmt->get_text(0));
  return out;
}

// Runs migrations 1..version on a fresh file and leaves it at that version.
void make_db_at_version(const std::filesystem::path& path, int version) {
  // Opens the file with SQLite itself, since open_db would migrate it straight to SCHEMA_VERSION.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  Database db(raw);
  // Migration n sits at index n - 1: version 7 runs entries 0 to 6. A failed ASSERT here leaves
  // only this helper, not the test that called it.
  for (int n = 1; n <= version; ++n) ASSERT_TRUE(db.exec(migrations()[n - 1]).has_value());
  ASSERT_TRUE(db.exec("PRAGMA user_version = " + std::to_string(version)).has_value());
}

// Joins the CREATE statements into one string, so two schemas can be compared with a single check.
// Sorting by name keeps the result independent of creation order, and entries without SQL, such as
// automatic indexes, are left out.
std::string schema_dump(Database& db) {
  std::string dump;
  for (const auto& sql : names(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name")) {
    dump += sql + "\n";
  }
  return dump;
}

// gtest builds a new fixture object for each test, so each one starts with its own directory and
// no database file in it.
class OpenDbTest : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir.path() / DB_FILE_NAME; }
  test::TempDir dir;
};

TEST_F(OpenDbTest, NewFileGetsTheWholeSchema) {
  auto db = open_db(db_path());
  ASSERT_TRUE(db.has_value()) << db.error().message;
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), SCHEMA_VERSION);
  // WAL mode is stored in the file, but foreign_keys and busy_timeout belong to a connection, so
  // they have to be read through the one open_db returned.
  EXPECT_EQ(text_of(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(*db, "PRAGMA busy_timeout"), 5000);

  // The LIKE filters drop the full-text index's own helper tables and SQLite's internal ones. The
  // underscore before the percent sign matches exactly one character, so chunks_fts itself stays
  // in the list. A migration that adds a table must add its name here in sorted position.
  EXPECT_EQ(names(*db,
                  "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'chunks_fts_%' "
                  "AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"chunk_vectors", "chunks", "chunks_fts", "index_counts", "jobs",
                                      "partial_runs", "partial_segments", "settings", "sources_set_aside",
                                      "stage_metrics", "storage_marks", "summaries", "summary_presets",
                                      "transcript_part_sizes", "transcript_parts", "transcripts",
                                      "vector_stamps", "watched_files", "watched_folders"}));
  // Indexes that SQLite makes by itself for PRIMARY KEY and UNIQUE constraints have no SQL text,
  // so this condition keeps only those the migrations create by name.
  EXPECT_EQ(names(*db, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"chunks_job_idx", "chunks_speaker", "jobs_source_inode",
                                      "jobs_source_path", "jobs_status", "transcripts_language"}));
  EXPECT_EQ(names(*db, "SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name"),
            (std::vector<std::string>{
                "chunk_vectors_stamp_ad", "chunk_vectors_stamp_ai", "chunk_vectors_stamp_au", "chunks_ad",
                "chunks_ai", "chunks_au", "chunks_count_ad", "chunks_count_ai", "chunks_count_au",
                "transcript_part_sizes_ad", "transcript_part_sizes_ai", "transcript_part_sizes_au",
                "transcript_part_sizes_head_ai", "transcript_part_sizes_head_au", "transcripts_count_ad",
                "transcripts_count_ai", "transcripts_count_au"}));
  // A new file already holds the one row of counts, at zero, so readers need not handle an empty
  // table.
  EXPECT_EQ(text_of(*db, "SELECT total || '/' || indexed FROM index_counts"), "0/0");
  // Sorted by cid, this pins the order of the columns as well as their names. A column added with
  // ALTER TABLE goes to the end of the table, so its name belongs at the end of this list.
  EXPECT_EQ(names(*db, "SELECT name FROM pragma_table_info('jobs') ORDER BY cid"),
            (std::vector<std::string>{"id",
                                      "source_path",
                                      "file_hash",
                                      "size_bytes",
                                      "duration_ms",
                                      "status",
                                      "stage",
                                      "progress",
                                      "priority",
                                      "error_message",
                                      "attempts",
                                      "language",
                                      "created_at",
                                      "started_at",
                                      "finished_at",
                                      "sample_rate",
                                      "channels",
                                      "bits_per_sample",
                                      "error_code",
                                      "stage_started_at",
                                      "preset_id",
                                      "position_ms",
                                      "speaker_count",
                                      "waveform",
                                      "note",
                                      "note_color",
                                      "recorded_at",
                                      "summary_status_before",
                                      "summary_progress_before",
                                      "source_inode",
                                      "source_name",
                                      "edited_at",
                                      "sample_digest",
                                      "recognition_language",
                                      "recognition_model"}));
  // The cascade test inserts into this table without naming columns, so its five values rely on
  // exactly this order.
  EXPECT_EQ(names(*db, "SELECT name FROM pragma_table_info('summaries') ORDER BY cid"),
            (std::vector<std::string>{"job_id", "model", "json", "created_at", "edited_at"}));
  EXPECT_EQ(names(*db, "SELECT name FROM pragma_table_info('watched_files') ORDER BY cid"),
            (std::vector<std::string>{"path", "size", "mtime", "seen_at", "added_at", "copy_path"}));
  // The vector tests insert six values without naming columns and depend on this order in the same
  // way.
  EXPECT_EQ(names(*db, "SELECT name FROM pragma_table_info('chunk_vectors') ORDER BY cid"),
            (std::vector<std::string>{"job_id", "chunk_idx", "window_idx", "model", "dims", "vector"}));
  EXPECT_EQ(names(*db, "SELECT name FROM pragma_table_info('stage_metrics') ORDER BY cid"),
            (std::vector<std::string>{"key", "rtf", "samples", "updated_at"}));
}

// Starts from version 7 with one job, so the upgrade has to carry a real row through all the later
// migrations.
TEST_F(OpenDbTest, OlderFileRunsOnlyTheMissingMigrationsAndKeepsItsRows) {
  make_db_at_version(db_path(), 7);
  {
    // The inner scope ends this connection before open_db opens the same file.
    sqlite3* raw = nullptr;
    sqlite3_open(db_path().c_str(), &raw);
    Database db(raw);
    ASSERT_TRUE(db.exec("INSERT INTO jobs (id, source_path, size_bytes, status, created_at) "
                        "VALUES ('j1', '/a.wav', 10, 'done', 1)")
                    .has_value());
  }
  auto db = open_db(db_path());
  ASSERT_TRUE(db.has_value()) << db.error().message;
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), SCHEMA_VERSION);
  // The insert named no position_ms, so the 0 comes from the schema and not from the row. One
  // count checks both that the job survived and that the column has its value.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM jobs WHERE id='j1' AND position_ms=0"), 1);
}

TEST_F(OpenDbTest, Version16LosesItsVectorsAndKeepsItsJobs) {
  make_db_at_version(db_path(), 16);
  {
    sqlite3* raw = nullptr;
    sqlite3_open(db_path().c_str(), &raw);
    Database db(raw);
    // This vector has two dims in two bytes, while the vectors in the tests that start at version
    // 18 have one dim in four bytes.
    ASSERT_TRUE(db.exec("INSERT INTO jobs (id, source_path, size_bytes, status, created_at) "
                        "VALUES ('j1', '/a.wav', 10, 'done', 1);"
                        "INSERT INTO chunk_vectors VALUES ('j1', 0, 0, 'e5', 2, x'0000');")
                    .has_value());
  }
  auto db = open_db(db_path());
  ASSERT_TRUE(db.has_value());
  // The upgrade drops the stored vectors but must leave the job they belonged to.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM chunk_vectors"), 0);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM jobs"), 1);
}

TEST_F(OpenDbTest, ExistingStageMetricsDoesNotFailMigration18) {
  make_db_at_version(db_path(), 17);
  {
    sqlite3* raw = nullptr;
    sqlite3_open(db_path().c_str(), &raw);
    Database db(raw);
    // Creates the table ahead of migration 18, which therefore meets it with a row inside. Unlike
    // the clashing transcripts table in the failing migration test, this one must not stop the
    // upgrade.
    ASSERT_TRUE(db.exec("CREATE TABLE stage_metrics (key TEXT PRIMARY KEY, rtf REAL NOT NULL, "
                        "samples INTEGER NOT NULL DEFAULT 1, updated_at INTEGER NOT NULL);"
                        "INSERT INTO stage_metrics VALUES ('k', 0.5, 3, 1);")
                    .has_value());
  }
  auto db = open_db(db_path());
  ASSERT_TRUE(db.has_value()) << db.error().message;
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), SCHEMA_VERSION);
  // The stored 3 differs from the column's default of 1, so it shows that the old row was kept and
  // the table was not made anew.
  EXPECT_EQ(scalar(*db, "SELECT samples FROM stage_metrics"), 3);
}

TEST_F(OpenDbTest, VectorStampsFollowEveryChangeToARecordingsVectors) {
  make_db_at_version(db_path(), 18);
  {
    sqlite3* raw = nullptr;
    sqlite3_open(db_path().c_str(), &raw);
    Database db(raw);
    // Four vectors but only three pairs of model and recording: the two e5 windows of 'a' share
    // one stamp.
    ASSERT_TRUE(db.exec("INSERT INTO jobs (id, source_path, size_bytes, status, created_at) "
                        "VALUES ('a', '/a.wav', 1, 'done', 1), ('b', '/b.wav', 1, 'done', 1);"
                        "INSERT INTO chunk_vectors VALUES ('a', 0, 0, 'e5', 1, x'00000000'),"
                        " ('a', 0, 1, 'e5', 1, x'00000000'), ('a', 0, 0, 'other', 1, x'00000000'),"
                        " ('b', 0, 0, 'e5', 1, x'00000000');")
                    .has_value());
  }
  auto opened = open_db(db_path());
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  Database& db = *opened;
  // Migration 19 stamps the vectors already there.
  EXPECT_EQ(names(db, "SELECT model || '/' || job_id FROM vector_stamps ORDER BY 1"),
            (std::vector<std::string>{"e5/a", "e5/b", "other/a"}));
  // Gives 0 when the pair has no stamp. The COALESCE around the subquery guarantees scalar a row,
  // and the checks below rely on a real stamp being other than 0.
  const auto stamp = [&](const char* model, const char* job) {
    return scalar(db, std::string("SELECT COALESCE((SELECT stamp FROM vector_stamps WHERE model = '") +
                          model + "' AND job_id = '" + job + "'), 0)");
  };
  // One statement and its expected effect on the stamp of model e5 and recording 'a': whether the
  // stamp must differ afterwards, and whether one must exist at all.
  struct Step {
    const char* sql;
    bool changes_e5_a;
    bool e5_a_left;
  };
  // The steps run in this order on one database and build on each other. The first DELETE removes
  // only chunk 1, so the vectors of chunk 0 keep a stamp alive; the second removes all e5 vectors
  // of 'a', and the last step brings the stamp back. The REPLACE step matters because SQLite fires
  // delete triggers for replaced rows only when recursive_triggers is on. The insert for 'b' must
  // leave the stamp of 'a' alone.
  const Step steps[] = {
      {"INSERT INTO chunk_vectors VALUES ('a', 1, 0, 'e5', 1, x'00000000')", true, true},
      {"INSERT OR REPLACE INTO chunk_vectors VALUES ('a', 1, 0, 'e5', 1, x'0000803f')", true, true},
      {"UPDATE chunk_vectors SET vector = x'00000040' WHERE job_id = 'a' AND chunk_idx = 1", true, true},
      {"DELETE FROM chunk_vectors WHERE job_id = 'a' AND chunk_idx = 1 AND model = 'e5'", true, true},
      {"INSERT INTO chunk_vectors VALUES ('b', 5, 0, 'e5', 1, x'00000000')", false, true},
      {"DELETE FROM chunk_vectors WHERE model = 'e5' AND job_id = 'a'", true, false},
      {"INSERT INTO chunk_vectors VALUES ('a', 0, 0, 'e5', 1, x'00000000')", true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    const int64_t before = stamp("e5", "a");
    ASSERT_TRUE(db.exec(step.sql).has_value());
    // A stamp that disappears counts as a change too: the second DELETE goes from some value to 0,
    // and the last INSERT from 0 to a new value.
    EXPECT_EQ(stamp("e5", "a") != before, step.changes_e5_a);
    EXPECT_EQ(stamp("e5", "a") != 0, step.e5_a_left);
  }
  // Deleting a recording takes its vectors and their stamps with it.
  ASSERT_TRUE(db.exec("DELETE FROM jobs WHERE id = 'a'").has_value());
  // Both stamps of 'a', e5 and other, are gone; the one of 'b' stays.
  EXPECT_EQ(names(db, "SELECT model || '/' || job_id FROM vector_stamps ORDER BY 1"),
            (std::vector<std::string>{"e5/b"}));
}

TEST_F(OpenDbTest, Migration21CountsTheIndexAlreadyThere) {
  make_db_at_version(db_path(), 20);
  {
    sqlite3* raw = nullptr;
    sqlite3_open(db_path().c_str(), &raw);
    Database db(raw);
    // The four transcripts differ in what they store: one segment, an empty list, an empty text
    // and a blob. Recording 'a' has two chunks, 'b' has one, and the other two have none.
    ASSERT_TRUE(db.exec("INSERT INTO jobs (id, source_path, size_bytes, status, created_at) VALUES"
                        " ('a', '/a.wav', 1, 'done', 1), ('b', '/b.wav', 1, 'done', 1),"
                        " ('c', '/c.wav', 1, 'done', 1), ('d', '/d.wav', 1, 'done', 1);"
                        "INSERT INTO transcripts (job_id, segments_json, created_at) VALUES"
                        " ('a', '[{}]', 1), ('b', '[]', 1), ('c', '', 1), ('d', x'00', 1);"
                        "INSERT INTO chunks (id, job_id, idx, start_ms, end_ms, text, text_stem) VALUES"
                        " ('a:0', 'a', 0, 0, 1, 't', 't'), ('a:1', 'a', 1, 0, 1, 't', 't'),"
                        " ('b:0', 'b', 0, 0, 1, 't', 't');")
                    .has_value());
  }
  auto db = open_db(db_path());
  ASSERT_TRUE(db.has_value()) << db.error().message;
  // Indexed is 2 for the recordings 'a' and 'b', not 3 for their chunk rows. Total is 2 out of
  // four transcripts, so a stored transcript is not enough to be counted.
  EXPECT_EQ(text_of(*db, "SELECT total || '/' || indexed FROM index_counts"), "2/2");
  ASSERT_TRUE(db->exec("DELETE FROM jobs WHERE id = 'a'").has_value());
  // Deleting 'a' removes one transcript and two chunks, yet each count falls by just one.
  EXPECT_EQ(text_of(*db, "SELECT total || '/' || indexed FROM index_counts"), "1/1");
}

// Migration 36 sizes the parts already stored (none for a text that is no JSON), and the triggers keep
// the sizes with every later write and removal of a part or a transcript.
TEST_F(OpenDbTest, Migration36SizesTheStoredPartsAndKeepsThemSized) {
  make_db_at_version(db_path(), 35);
  {
    sqlite3* raw = nullptr;
    sqlite3_open(db_path().c_str(), &raw);
    Database db(raw);
    // The plain connection sets foreign_keys for itself, so parents must be inserted before
    // children: jobs, then transcripts, then parts.
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys = ON;"
                        "INSERT INTO jobs (id, source_path, size_bytes, status, created_at) VALUES"
                        " ('a', '/a.wav', 1, 'done', 1), ('b', '/b.wav', 1, 'done', 1);"
                        "INSERT INTO transcripts (job_id, segments_json, created_at) VALUES"
                        " ('a', '[{},{}]', 1), ('b', 'not json', 1);"
                        "INSERT INTO transcript_parts (job_id, part, segments_json) VALUES ('a', 1, '[{}]');")
                    .has_value());
  }
  auto db = open_db(db_path());
  ASSERT_TRUE(db.has_value()) << db.error().message;
  // Writes each row as job, part and size, such as a0=2, with '?' for a NULL size. The subquery
  // sorts the rows before they are joined. With no rows group_concat gives NULL, which the outer
  // ifnull turns into an empty text.
  const std::string sizes =
      "SELECT ifnull(group_concat(job_id || part || '=' || ifnull(segments, '?'), ' '), '') FROM "
      "(SELECT * FROM transcript_part_sizes ORDER BY job_id, part)";
  // Part 0 is the text in the transcript row itself, and higher numbers come from
  // transcript_parts: '[{},{}]' gives a0=2, '[{}]' gives a1=1, and 'not json' gives b0=?.
  EXPECT_EQ(text_of(*db, sizes), "a0=2 a1=1 b0=?");
  ASSERT_TRUE(
      db->exec("UPDATE transcripts SET segments_json = '[]' WHERE job_id = 'b';"
               "INSERT INTO transcript_parts (job_id, part, segments_json) VALUES ('a', 2, '[{},{},{}]');"
               "UPDATE transcript_parts SET segments_json = '[]' WHERE job_id = 'a' AND part = 1;")
          .has_value());
  // Once its text is valid JSON, b0 goes from unknown to 0. The new part appears as a2=3, and the
  // emptied part 1 keeps its row with size 0.
  EXPECT_EQ(text_of(*db, sizes), "a0=2 a1=0 a2=3 b0=0");
  ASSERT_TRUE(
      db->exec("DELETE FROM transcript_parts WHERE part = 2; DELETE FROM jobs WHERE id = 'b'").has_value());
  // The first DELETE takes a2 away; b0 goes because deleting the job also removes its transcript.
  EXPECT_EQ(text_of(*db, sizes), "a0=2 a1=0");
  // Only transcripts are deleted here, yet a1 must vanish along with a0.
  ASSERT_TRUE(db->exec("DELETE FROM transcripts").has_value());
  EXPECT_EQ(text_of(*db, sizes), "");
}

// The import counts the jobs of each file's path: the count looks the path up in the index, not through
// every job.
TEST_F(OpenDbTest, Migration25LooksJobsUpByTheirPath) {
  make_db_at_version(db_path(), 24);
  auto db = open_db(db_path());
  ASSERT_TRUE(db.has_value()) << db.error().message;
  auto plan = db->prepare("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM jobs WHERE source_path = ?1");
  ASSERT_TRUE(plan.has_value());
  // value_or turns an error into false, so a failed step and a missing row both stop the test
  // before the column is read.
  ASSERT_TRUE(plan->step().value_or(false));
  // Column 3 of a query plan row is its description. SEARCH means a lookup by key where SCAN would
  // walk all rows, and COVERING means the table itself is not read. The wording belongs to SQLite
  // and may need adjusting when the library changes.
  EXPECT_EQ(plan->get_text(3), "SEARCH jobs USING COVERING INDEX jobs_source_path (source_path=?)");
}

TEST_F(OpenDbTest, FailingMigrationLeavesThePreviousVersionUnchanged) {
  make_db_at_version(db_path(), 1);
  {
    sqlite3* raw = nullptr;
    sqlite3_open(db_path().c_str(), &raw);
    Database db(raw);
    // A later migration creates a table of this name, so the upgrade fails halfway with SQLite's
    // own error.
    ASSERT_TRUE(db.exec("CREATE TABLE transcripts (x TEXT)").has_value());
  }
  std::string before;
  {
    // The dump is taken before open_db runs and includes the clashing table, which must survive
    // too.
    sqlite3* raw = nullptr;
    sqlite3_open(db_path().c_str(), &raw);
    Database plain(raw);
    before = schema_dump(plain);
  }

  auto db = open_db(db_path());
  ASSERT_FALSE(db.has_value());
  EXPECT_NE(db_error_text(db.error()).find("already exists"), std::string::npos);

  // Looks at the file through a plain connection, because open_db would try the migrations again.
  sqlite3* raw = nullptr;
  sqlite3_open(db_path().c_str(), &raw);
  Database plain(raw);
  EXPECT_EQ(scalar(plain, "PRAGMA user_version"), 1);
  // Equal dumps show that the failed upgrade left no table, index or trigger of its own behind.
  EXPECT_EQ(schema_dump(plain), before);
}

TEST_F(OpenDbTest, CurrentAndNewerFilesOpenUnchanged) {
  for (int version : {SCHEMA_VERSION, SCHEMA_VERSION + 1}) {
    // Each pass gets its own directory, so the second version does not reuse the first one's file.
    test::TempDir other;
    const auto path = other.path() / DB_FILE_NAME;
    // The schema is built at SCHEMA_VERSION in both passes; for the newer file only the number is
    // raised afterwards.
    make_db_at_version(path, SCHEMA_VERSION);
    {
      sqlite3* raw = nullptr;
      sqlite3_open(path.c_str(), &raw);
      Database db(raw);
      ASSERT_TRUE(db.exec("PRAGMA user_version = " + std::to_string(version)).has_value());
    }
    auto db = open_db(path);
    ASSERT_TRUE(db.has_value()) << version;
    // A higher number must not be written back down to SCHEMA_VERSION.
    EXPECT_EQ(scalar(*db, "PRAGMA user_version"), version);
  }
}

TEST_F(OpenDbTest, NotADatabaseFailsWithSqliteTextAndIsLeftAlone) {
  // The file must have content, since SQLite takes an empty file for a new database.
  const std::string garbage(4096, 'z');
  test::write_file(db_path(), garbage);
  auto db = open_db(db_path());
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db_error_text(db.error()), "file is not a database");
  // Compares the whole content, so even a changed header would be noticed.
  EXPECT_EQ(test::read_file(db_path()), garbage);
}

TEST_F(OpenDbTest, PathWithNulIsRefusedBeforeSqlite) {
  std::string bad = (dir.path() / "a").string();
  // The NUL is appended as a character because a string built from a literal would end there.
  // SQLite takes paths as C strings, so it would see only the part up to "a" and open a different
  // file.
  bad.push_back('\0');
  bad += "b.db";
  EXPECT_FALSE(open_db(std::filesystem::path(bad)).has_value());
}

TEST_F(OpenDbTest, DeletingAJobCascadesToEverythingOfIt) {
  auto db = open_db(db_path());
  ASSERT_TRUE(db.has_value());
  // Job j2 is the control: its chunk has to outlive the deletion of j1.
  ASSERT_TRUE(db->exec(R"(
    INSERT INTO jobs (id, source_path, size_bytes, status, created_at) VALUES ('j1', '/a.wav', 1, 'done', 1);
    INSERT INTO jobs (id, source_path, size_bytes, status, created_at) VALUES ('j2', '/b.wav', 1, 'done', 1);
    INSERT INTO transcripts (job_id, language, segments_json, created_at) VALUES ('j1', 'ru', '[]', 1);
    INSERT INTO summaries VALUES ('j1', 'm', '{}', 1, NULL);
    INSERT INTO chunks VALUES ('c1', 'j1', 0, 0, 10, NULL, 'budget talk', 'budget talk');
    INSERT INTO chunks VALUES ('c2', 'j2', 0, 0, 10, NULL, 'other words', 'other words');
    INSERT INTO chunk_vectors VALUES ('j1', 0, 0, 'e5', 1, x'00000000');
  )")
                  .has_value());
  // Proves that the word can be found first, so that the 0 after the deletion means something.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'budget'"), 1);

  // The result is 1, for the job row alone; rows removed by the cascade are not part of it.
  ASSERT_EQ(*db->execute("DELETE FROM jobs WHERE id = ?", "j1"), 1);
  for (const char* table : {"transcripts", "summaries", "chunks", "chunk_vectors"}) {
    EXPECT_EQ(scalar(*db, std::string("SELECT count(*) FROM ") + table + " WHERE job_id = 'j1'"), 0) << table;
  }
  // The full-text index has to follow the cascade as well, or a search would still find chunks of
  // a deleted job.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'budget'"), 0);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'other'"), 1);
}

// SQLite keeps foreign_keys per connection, so the first open_db call does nothing for the second.
// Both stay open here, and a row written through one must be readable through the other.
TEST_F(OpenDbTest, SecondConnectionToTheSameFileHasForeignKeysOn) {
  auto first = open_db(db_path());
  auto second = open_db(db_path());
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(scalar(*second, "PRAGMA foreign_keys"), 1);
  ASSERT_TRUE(first->exec("INSERT INTO settings VALUES ('k', 'v')").has_value());
  EXPECT_EQ(text_of(*second, "SELECT value FROM settings WHERE key='k'"), "v");
}

}  // namespace
}  // namespace zaltrin::storage
