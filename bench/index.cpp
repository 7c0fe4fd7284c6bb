// Full-text indexing benchmark: builds synthetic archives of one-hour transcripts in a temporary
// database, runs the start-up back-fill over each (one index_job per transcript, each in its own
// transaction) and prints its time beside a bare FTS5 bulk insert of the same index texts (text_stem)
// in one transaction into a table of their own, with the ratio; also the stemming speed, the work of
// index_job outside the database and the size of the index.
//
//   bench_index [chunks...]   (default: 100000 1000000)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/app_handle.h"
#include "search/index.h"
#include "search/index_backfill.h"
#include "search/segments_reader.h"
#include "search/stem.h"
#include "storage/db/database.h"
#include "storage/transcripts/segment.h"

namespace {

using namespace zaltrin;
using bench::Clock;
using bench::make_transcript;
using bench::seconds_since;
using bench::TextMaker;

// Stands in for the application the back-fill reports to: it counts emitted events for the final
// report and drops their content. The directory getters answer empty paths, which is why the
// database path is handed to the back-fill as an argument of its own.
class QuietApp : public core::AppHandle {
 public:
  void emit(std::string_view, const util::Json&) override { ++events; }
  std::filesystem::path app_data_dir() const override { return {}; }
  std::filesystem::path app_log_dir() const override { return {}; }
  std::filesystem::path resource_dir() const override { return {}; }
  void allow_asset_file(const std::filesystem::path&) override {}
  std::expected<void, std::string> write_clipboard(const std::string&) override { return {}; }
  void show_main_window() override {}
  void exit(int) override {}
  int events = 0;
};

// The error_code overload reports failure without throwing, so a missing or unreadable file counts
// as 0 bytes.
uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Answers the first column of the first row, or -1 when the statement cannot be prepared or yields
// no row.
int64_t scalar(storage::Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->step().value_or(false)) return -1;
  return stmt->get_int64(0);
}

void check(const storage::DbResult<void>& done) {
  if (!done) {
    fmt::print(stderr, "database: {}\n", done.error().message);
    std::exit(1);
  }
}

// Transcripts, alternately Russian and English, until their chunks number at least `target`; answers
// the bytes of segments JSON written.
uint64_t build_archive(const std::filesystem::path& path, size_t target) {
  auto db = storage::open_db(path);
  if (!db) {
    fmt::print(stderr, "cannot open {}: {}\n", path.string(), db.error().message);
    std::exit(1);
  }
  // The version is current, so the back-fill indexes exactly the transcripts without chunks.
  check(db->exec("INSERT INTO settings (key, value) VALUES ('search_chunk_version', '1')"));
  // One transaction holds all the inserts, so the archive is committed once and not once per row.
  // The settings row above is written before it, on its own.
  check(db->exec("BEGIN"));
  TextMaker maker;
  uint64_t transcript_bytes = 0;
  size_t chunks = 0;
  // The target is tested before each transcript, so the last one may carry the count past it: with
  // 250 chunks a transcript and a target of 600, three are written, 750 chunks in all.
  for (int i = 0; chunks < target; ++i) {
    const std::string id = fmt::format("job-{:06}", i);
    const bool russian = i % 2 == 0;
    const auto segments = make_transcript(maker, russian, 60);
    const std::string json = storage::segments_to_text(segments);
    transcript_bytes += json.size();
    // These chunks are built only to know when to stop and are then dropped; no row of the chunks
    // table is written here, which leaves that work to the timed back-fill.
    chunks += search::build_chunks(segments).size();
    // The source path is only a label, since no recording is created. The loop index serves as
    // created_at, so the jobs' times follow the order of their ids.
    if (!db->execute("INSERT INTO jobs (id, source_path, size_bytes, status, created_at) VALUES (?1, ?2, 1, "
                     "'done', ?3)",
                     id, "/rec/" + id + ".wav", int64_t{i}) ||
        !db->execute(
            "INSERT INTO transcripts (job_id, language, segments_json, created_at) VALUES (?1, ?2, ?3, 1)",
            id, russian ? "ru" : "en", json)) {
      std::exit(1);
    }
  }
  check(db->exec("COMMIT"));
  return transcript_bytes;
}

// Sizes are in UTF-8 bytes, and a Cyrillic letter takes two of them, so equal byte counts hold
// fewer Russian letters than English ones. Keep this in mind when comparing the two speeds.
void report_stemming() {
  TextMaker maker;
  std::string en, ru;
  while (en.size() < 4'000'000) en += maker.sentence(false) + ' ';
  while (ru.size() < 4'000'000) ru += maker.sentence(true) + ' ';
  // The pairs hold pointers, so the texts of 4 MB are not copied into the list. The printed name
  // is also the language passed to text_stem.
  for (const auto& [name, text] : {std::pair{"en", &en}, std::pair{"ru", &ru}}) {
    const auto start = Clock::now();
    const std::string stem = search::text_stem(*text, std::string_view(name));
    const double took = seconds_since(start);
    // Bytes over 1e6 over seconds: 4,000,000 bytes in 0.05 s print as 80.0 MB/s.
    fmt::print("text_stem {}: {:.1f} MB/s ({} bytes in, {} out)\n", name, text->size() / 1e6 / took,
               text->size(), stem.size());
  }
}

// The work of index_job outside the database, on every transcript.
void report_work_outside(const std::filesystem::path& path, uint64_t transcript_bytes) {
  auto db = storage::open_db(path);
  if (!db) std::exit(1);
  auto stmt = db->prepare("SELECT segments_json, language FROM transcripts");
  if (!stmt) std::exit(1);
  double parse_s = 0, chunk_s = 0, stem_s = 0;
  size_t chunk_count = 0;
  while (stmt->step().value_or(false)) {
    // Both columns are copied out before the first clock starts, so stepping and reading the row
    // fall into none of the three sums.
    const std::string json = stmt->get_text(0);
    const std::string language = stmt->get_text(1);
    auto t0 = Clock::now();
    auto segments = search::parse_segments(json);
    parse_s += seconds_since(t0);
    if (!segments) std::exit(1);
    t0 = Clock::now();
    const auto chunks = search::build_chunks(*segments);
    chunk_s += seconds_since(t0);
    t0 = Clock::now();
    // Stems chunk by chunk in the transcript's own language and discards the result, as only the
    // time matters.
    for (const auto& chunk : chunks) (void)search::text_stem(chunk.text, std::string_view(language));
    stem_s += seconds_since(t0);
    chunk_count += chunks.size();
  }
  fmt::print(
      "outside the database: parse {:.2f} s ({:.0f} MB/s), chunk {:.2f} s, text_stem {:.2f} s for {} "
      "chunks\n",
      parse_s, transcript_bytes / 1e6 / parse_s, chunk_s, stem_s, chunk_count);
}

// The index texts of the archive inserted into a bare FTS5 table of a new database, in one
// transaction; answers the seconds of the insert.
double bare_insert_s(const std::filesystem::path& archive, const std::filesystem::path& bare_path) {
  // The archive must have been back-filled already, because the texts come from its chunks table.
  auto from = storage::open_db(archive);
  auto bare = storage::open_db(bare_path);
  if (!from || !bare) std::exit(1);
  check(bare->exec(
      "CREATE VIRTUAL TABLE bare USING fts5(text_stem, tokenize='unicode61 remove_diacritics 2')"));
  auto rows = from->prepare("SELECT text_stem FROM chunks ORDER BY rowid");
  auto insert = bare->prepare("INSERT INTO bare (text_stem) VALUES (?1)");
  if (!rows || !insert) std::exit(1);
  // The table and both statements are ready before the clock starts. Reading the source rows and
  // the final commit are inside the measured time.
  const auto start = Clock::now();
  check(bare->exec("BEGIN"));
  while (rows->step().value_or(false)) {
    // The text is fetched before its length, so that the byte count belongs to the UTF-8 form. The
    // pointer holds only until the rows statement moves on.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows->handle(), 0));
    const int bytes = sqlite3_column_bytes(rows->handle(), 0);
    // SQLITE_STATIC makes SQLite use the buffer without copying it. That works because the insert
    // runs before the next step of the rows statement, which would invalidate the text.
    sqlite3_bind_text(insert->handle(), 1, text, bytes, SQLITE_STATIC);
    check(insert->run());
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert->reset();
  }
  check(bare->exec("COMMIT"));
  return seconds_since(start);
}

// The order of the steps matters: the size before is taken ahead of the back-fill, and the bare
// insert comes after it because it reads the texts the back-fill wrote.
void bench_size(size_t target) {
  // The process id keeps simultaneous runs apart. Sizes within one run share the name, each
  // starting afresh because the directory is removed at the end.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("zaltrin-bench-index-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto path = dir / storage::DB_FILE_NAME;

  auto start = Clock::now();
  const uint64_t transcript_bytes = build_archive(path, target);
  int64_t jobs = 0;
  {
    // The block ends this connection's life before the file is measured and the back-fill begins.
    auto db = storage::open_db(path);
    if (!db) std::exit(1);
    jobs = scalar(*db, "SELECT COUNT(*) FROM transcripts");
  }
  fmt::print("\n== {} one-hour transcripts for {} chunks, {:.1f} MB of segments JSON, made in {:.1f} s\n",
             jobs, target, transcript_bytes / 1e6, seconds_since(start));
  const uint64_t size_before = file_size_or_zero(path);
  report_work_outside(path, transcript_bytes);

  QuietApp app;
  start = Clock::now();
  search::backfill_search_index(app, path);
  const double took = seconds_since(start);

  auto db = storage::open_db(path);
  if (!db) std::exit(1);
  const int64_t chunks = scalar(*db, "SELECT COUNT(*) FROM chunks");
  // SQLite's length() counts characters for text and bytes for a blob, hence the cast: "да" is 2
  // characters but 4 bytes.
  const int64_t text_bytes = scalar(*db, "SELECT SUM(length(CAST(text AS BLOB))) FROM chunks");
  const int64_t stem_bytes = scalar(*db, "SELECT SUM(length(CAST(text_stem AS BLOB))) FROM chunks");
  // Moves what is still in the write-ahead log into the main file, the only one measured. Without
  // it, part of the index could be missing from the size after.
  check(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  const uint64_t size_after = file_size_or_zero(path);
  // Replaces the open connection with an empty one, so it is not held during the bare insert.
  db = storage::Database();

  const double bare_s = bare_insert_s(path, dir / "bare.db");
  // The ratio is back-fill time over bare insert time: 12 s beside 10 s gives 1.20, within the
  // target.
  fmt::print(
      "back-fill: {} chunks of {} jobs in {:.2f} s ({:.0f} chunks/s, {} events) beside a bare FTS5 bulk "
      "insert of "
      "their index texts in one transaction {:.2f} s ({:.0f} chunks/s): ratio {:.2f} (target <= 1.3)\n",
      chunks, jobs, took, chunks / took, app.events, bare_s, chunks / bare_s, took / bare_s);
  fmt::print("chunks: {:.1f} MB of text, {:.1f} MB of text_stem\n", text_bytes / 1e6, stem_bytes / 1e6);
  // Both sizes become doubles before the subtraction, since an unsigned difference would wrap if
  // the file had shrunk.
  fmt::print("database: {:.1f} MB before, {:.1f} MB after; index (chunks + chunks_fts) {:.1f} MB\n",
             size_before / 1e6, size_after / 1e6, (double(size_after) - double(size_before)) / 1e6);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  std::vector<size_t> sizes;
  // atoll answers 0 for text that is not a number, which the loop below turns into the usage
  // message.
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<size_t>(std::atoll(argv[i])));
  if (sizes.empty()) sizes = {100'000, 1'000'000};
  report_stemming();
  for (size_t size : sizes) {
    // Checked as each size comes up, so for "100000 abc" the first size is measured in full before
    // the usage message and exit code 2.
    if (size == 0) {
      fmt::print(stderr, "usage: bench_index [chunks...]\n");
      return 2;
    }
    bench_size(size);
  }
  return 0;
}
