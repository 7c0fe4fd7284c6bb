/*
 * Checks how a job row becomes a Job and how a Job becomes JSON. Rows come either from the jobs
 * table of a freshly migrated database, through load, or from a SELECT made of literals, through
 * map_literals, which can put a value of any storage class into any column. Both end in
 * map_job_row, which reads by position, so JOB_COLUMNS, the literal row and the indexes in the
 * expected errors have to stay in the same order. The JSON tests then pass the mapped Job on to
 * job_to_json.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "storage/db/job.h"
#include "support/temp_dir.h"

namespace zaltrin::storage {
namespace {

using util::Json;

// The column names of JOB_COLUMNS with a plain value each, for rows made of literals.
struct Column {
  // Becomes the AS name in the SELECT; the error messages quote it.
  const char* name;
  // SQL source text and not a plain value, so strings carry their own quotes.
  const char* value;
};
// The position in this array is the column index seen by map_job_row: id is 0, speaker_count 16
// and edited_at 23.
const Column kLiteralRow[] = {
    {"id", "'j1'"},
    {"source_path", "'/a.wav'"},
    {"size_bytes", "10"},
    {"status", "'queued'"},
    {"progress", "0.5"},
    {"error_code", "NULL"},
    {"error_message", "NULL"},
    {"started_at", "NULL"},
    {"duration_ms", "NULL"},
    {"sample_rate", "NULL"},
    {"channels", "NULL"},
    {"bits_per_sample", "NULL"},
    {"created_at", "7"},
    {"stage", "NULL"},
    {"stage_started_at", "NULL"},
    {"preset_id", "NULL"},
    {"speaker_count", "NULL"},
    {"note", "NULL"},
    {"note_color", "NULL"},
    {"recorded_at", "NULL"},
    {"has_transcript", "0"},
    {"finished_at", "NULL"},
    {"source_name", "NULL"},
    {"edited_at", "NULL"},
};

class JobRecordTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs on a database that
  // did not open.
  void SetUp() override {
    auto opened = open_db(dir.path() / DB_FILE_NAME);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    db = std::move(*opened);
  }

  // Maps the first row of the query. The tail follows the column list directly, so it starts with
  // a space and names the table. An empty `bound` binds nothing, which suits a tail without ?1.
  DbResult<Job> load(std::string_view tail, std::string_view bound = {}) {
    auto stmt = db.prepare("SELECT " + std::string(JOB_COLUMNS) + std::string(tail));
    EXPECT_TRUE(stmt.has_value());
    if (!bound.empty()) stmt->bind(1, bound);
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row);
    return map_job_row(*stmt);
  }

  // Maps a row of literals in which column `col` holds `value`.
  DbResult<Job> map_literals(int col, const std::string& value) {
    std::string sql = "SELECT ";
    for (int i = 0; i < static_cast<int>(std::size(kLiteralRow)); ++i) {
      if (i > 0) sql += ", ";
      // With col 2 and value 'x' in SQL quotes, this yields 'x' AS size_bytes and leaves the other
      // 23 columns plain. A col of -1 matches no index and gives the unchanged row.
      sql += (i == col ? value : kLiteralRow[i].value) + std::string(" AS ") + kLiteralRow[i].name;
    }
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    EXPECT_TRUE(*stmt->step());
    return map_job_row(*stmt);
  }

  // Members are destroyed in reverse order, so db goes before the directory that holds its file.
  test::TempDir dir;
  Database db;
};

TEST_F(JobRecordTest, ColumnListIsOneLineOf348Characters) {
  // Pins the exact text of the list. A new or renamed column changes this number, and kLiteralRow
  // and the indexes below must then change with it.
  EXPECT_EQ(JOB_COLUMNS.size(), 348u);
  EXPECT_EQ(JOB_COLUMNS.find('\n'), std::string_view::npos);
}

TEST_F(JobRecordTest, ReadsAStoredJobAndSeesItsTranscript) {
  ASSERT_TRUE(
      db.exec("INSERT INTO jobs (id, source_path, size_bytes, status, progress, error_code, error_message, "
              "started_at, duration_ms, sample_rate, channels, bits_per_sample, created_at, stage, "
              "stage_started_at, preset_id, speaker_count, note, note_color, recorded_at, finished_at) "
              "VALUES ('j1', 'C:\\Записи\\a.mp3', 4096, 'failed', 0.85, 'asr_failed', 'boom', 100, 60000, "
              "44100, 2, 16, 50, 'transcribe', 120, 'p1', 4294967295, 'заметка', 'amber', 40, 200)")
          .has_value());
  auto job = load(" FROM jobs WHERE id = ?1", "j1");
  ASSERT_TRUE(job.has_value()) << job.error().message;
  // The values follow the order in which Job declares its members. Those after finished_at are not
  // given and keep their defaults, matching columns the INSERT left out. The speaker count is the
  // largest that 32 unsigned bits can hold.
  const Job expected{
      "j1", "C:\\Записи\\a.mp3", 4096, "failed", 0.85,        "asr_failed", "boom",  100, 60000, 44100, 2, 16,
      50,   "transcribe",        120,  "p1",     4294967295u, "заметка",    "amber", 40,  false, 200};
  EXPECT_EQ(*job, expected);

  // An empty list of segments is enough: has_transcript depends on the transcript row being there,
  // not on its content.
  ASSERT_TRUE(db.exec("INSERT INTO transcripts (job_id, segments_json, created_at) VALUES ('j1', '[]', 1)")
                  .has_value());
  job = load(" FROM jobs ORDER BY created_at");
  ASSERT_TRUE(job.has_value());
  EXPECT_TRUE(job->has_transcript);
}

TEST_F(JobRecordTest, StoredSpeakerCountOutsideU32IsAnError) {
  // The two values lie just outside the range 0 to 4294967295. The table accepts both, so the
  // check has to happen on reading.
  for (const char* count : {"-1", "4294967296"}) {
    // Empties the table so that the second pass can insert id 'j' again.
    ASSERT_TRUE(db.exec("DELETE FROM jobs").has_value());
    ASSERT_TRUE(db.exec(std::string("INSERT INTO jobs (id, source_path, size_bytes, status, created_at, "
                                    "speaker_count) VALUES ('j', '/a', 1, 'queued', 1, ") +
                        count + ")")
                    .has_value());
    auto job = load(" FROM jobs WHERE status = ?1 ORDER BY created_at LIMIT 1", "queued");
    ASSERT_FALSE(job.has_value()) << count;
    EXPECT_EQ(job.error().message,
              fmt::format("Integer {} is out of range at index 16, name: speaker_count", count));
  }
}

TEST_F(JobRecordTest, EachColumnIsReadStrictlyByStorageClass) {
  struct Case {
    int col;
    const char* value;
    const char* error;  // empty: the row maps
  };
  // Literals have no column affinity, so '10' stays text and 1.5 stays real, where a table column
  // might convert them. An integer is accepted for progress, but 1.0 is refused for started_at.
  // The bytes C3 28 are not valid UTF-8: a path takes them as they are, while a note is refused.
  // The speaker_count cases sit on both sides of each limit.
  const Case cases[] = {
      {0, "NULL", "Invalid column type Null at index: 0, name: id"},
      {1, "5", "Invalid column type Integer at index: 1, name: source_path"},
      {1, "X'41'", "Invalid column type Blob at index: 1, name: source_path"},
      {1, "CAST(X'C328' AS TEXT)", ""},  // a path is bytes
      {17, "CAST(X'C328' AS TEXT)",
       "Conversion error from type Text at index: 17, name: note, invalid utf-8 sequence"},
      {2, "'10'", "Invalid column type Text at index: 2, name: size_bytes"},
      {2, "1.5", "Invalid column type Real at index: 2, name: size_bytes"},
      {4, "1", ""},
      {4, "NULL", "Invalid column type Null at index: 4, name: progress"},
      {4, "'0.5'", "Invalid column type Text at index: 4, name: progress"},
      {5, "3", "Invalid column type Integer at index: 5, name: error_code"},
      {7, "1.0", "Invalid column type Real at index: 7, name: started_at"},
      {12, "NULL", "Invalid column type Null at index: 12, name: created_at"},
      {16, "0", ""},
      {16, "4294967295", ""},
      {16, "-1", "Integer -1 is out of range at index 16, name: speaker_count"},
      {16, "4294967296", "Integer 4294967296 is out of range at index 16, name: speaker_count"},
      {16, "2.0", "Invalid column type Real at index: 16, name: speaker_count"},
      {20, "NULL", "Invalid column type Null at index: 20, name: has_transcript"},
      {20, "5", ""},
      {21, "'x'", "Invalid column type Text at index: 21, name: finished_at"},
      {23, "'x'", "Invalid column type Text at index: 23, name: edited_at"},
  };
  for (const auto& c : cases) {
    auto job = map_literals(c.col, c.value);
    if (*c.error == '\0') {
      EXPECT_TRUE(job.has_value()) << c.col << " " << c.value << ": " << job.error().message;
    } else {
      ASSERT_FALSE(job.has_value()) << c.col << " " << c.value;
      EXPECT_EQ(job.error().message, c.error);
    }
  }
  // Columns are read in order: the first failing one is reported.
  auto stmt = db.prepare(
      "SELECT 'j', '/a', 'x' AS size_bytes, 'queued', 0.0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "1, NULL, NULL, NULL, -1, NULL, NULL, NULL, 0, NULL, NULL, NULL");
  ASSERT_TRUE(*stmt->step());
  auto job = map_job_row(*stmt);
  ASSERT_FALSE(job.has_value());
  // The -1 at index 16 would fail as well, but size_bytes at index 2 is read first. That is why it
  // is the only column here with an AS name.
  EXPECT_EQ(job.error().message, "Invalid column type Text at index: 2, name: size_bytes");
  // The integer 1 arrives as the double 1.0, and the 5 below counts as true, like a nonzero flag.
  EXPECT_EQ(map_literals(4, "1")->progress, 1.0);
  EXPECT_TRUE(map_literals(20, "5")->has_transcript);
}

// An old card's recording named in CP1251: its row is read with the path's bytes as they are (the file is
// played, exported and removed by them), and its JSON form shows them with what is not UTF-8 replaced, so
// that writing it strictly never throws.
TEST_F(JobRecordTest, APathThatIsNotUtf8IsReadAsItsBytesAndShownReplaced) {
  auto stmt = db.prepare(
      "SELECT 'j', CAST(X'2F696E2FC7E0EFE8F1FC2E776176' AS TEXT), 1, 'failed', 0.0, 'file_missing', "
      "CAST(X'2F696E2FC7E0EFE8F1FC2E776176' AS TEXT), NULL, NULL, NULL, NULL, NULL, 1, NULL, NULL, NULL, "
      "NULL, "
      "NULL, NULL, NULL, 0, NULL, CAST(X'C7E0EFE8F1FC2E776176' AS TEXT), NULL");
  ASSERT_TRUE(*stmt->step());
  auto job = map_job_row(*stmt);
  ASSERT_TRUE(job.has_value()) << job.error().message;
  // Nothing is converted: the six bytes between "/in/" and ".wav" come back exactly as stored.
  EXPECT_EQ(job->source_path, "/in/\xC7\xE0\xEF\xE8\xF1\xFC.wav");
  EXPECT_EQ(job->source_name, "\xC7\xE0\xEF\xE8\xF1\xFC.wav");
  const Json json = job_to_json(*job);
  // None of the six bytes forms a valid sequence with its neighbour, so each one becomes its own
  // replacement character.
  const std::string shown = "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.wav";
  EXPECT_EQ(json["sourcePath"], "/in/" + shown);
  EXPECT_EQ(json["errorMessage"], "/in/" + shown);
  EXPECT_EQ(json["sourceName"], shown);
  EXPECT_NO_THROW((void)json.dump());
  // Without a stored name, the last part of the path is used, with the same replacement.
  EXPECT_EQ(job_name(job->source_path, std::nullopt), shown);
}

TEST_F(JobRecordTest, JsonHasThe24KeysInOrderWithNullsForAbsentValues) {
  // Index -1 replaces nothing, so this is the plain literal row.
  auto job = map_literals(-1, "");
  ASSERT_TRUE(job.has_value());
  const Json json = job_to_json(*job);
  // Comparing the whole text pins the key order too, and shows that absent values are written as
  // null instead of being dropped.
  EXPECT_EQ(
      json.dump(),
      R"({"id":"j1","sourcePath":"/a.wav","sizeBytes":10,"status":"queued","progress":0.5,"errorCode":null,)"
      R"("errorMessage":null,"startedAt":null,"durationMs":null,"sampleRate":null,"channels":null,)"
      R"("bitsPerSample":null,"createdAt":7,"stage":null,"stageStartedAt":null,"presetId":null,)"
      R"("speakerCount":null,"note":null,"noteColor":null,"recordedAt":null,"hasTranscript":false,)"
      R"("finishedAt":null,"sourceName":null,"editedAt":null})");

  Job full = *job;
  full.error_code = "asr_failed";
  full.speaker_count = 4294967295u;
  // A negative time is passed on unchanged, not treated as absent.
  full.finished_at = -5;
  full.has_transcript = true;
  full.source_name = "a:b.wav";
  full.edited_at = 1700000000000;
  const Json filled = job_to_json(full);
  EXPECT_EQ(filled["errorCode"], "asr_failed");
  EXPECT_EQ(filled["speakerCount"].get<uint64_t>(), 4294967295u);
  EXPECT_EQ(filled["finishedAt"], -5);
  EXPECT_EQ(filled["hasTranscript"], true);
  EXPECT_EQ(filled["sourceName"], "a:b.wav");
  EXPECT_EQ(filled["editedAt"], 1700000000000);
  // Filling in values neither adds nor removes keys.
  EXPECT_EQ(filled.size(), 24u);

  // JSON has no NaN or infinity. The check is on the value itself, so job_to_json has to store
  // null and not leave it to the writer.
  full.progress = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(job_to_json(full)["progress"].is_null());
  full.progress = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(job_to_json(full)["progress"].is_null());
}

}  // namespace
}  // namespace zaltrin::storage
