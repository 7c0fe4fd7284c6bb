// Full-text indexing benchmark: builds a synthetic archive of one-hour transcripts in a temporary
// database, runs the start-up back-fill over it (one index_job per transcript, each in its own
// transaction) and prints chunks per second and the size of the index.
//
//   bench_index [jobs=2000] [minutes=60]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/app_handle.h"
#include "search/index.h"
#include "search/segments_reader.h"
#include "search/stem.h"
#include "storage/database.h"
#include "storage/segment.h"

namespace {

using namespace zaltrin;
using bench::Clock;
using bench::make_transcript;
using bench::seconds_since;
using bench::TextMaker;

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

uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

int64_t scalar(storage::Database& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->step().value_or(false)) return -1;
  return stmt->get_int64(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int minutes = argc > 2 ? std::atoi(argv[2]) : 60;
  if (jobs <= 0 || minutes <= 0) {
    fmt::print(stderr, "usage: bench_index [jobs] [minutes]\n");
    return 2;
  }

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("zaltrin-bench-index-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto path = dir / storage::DB_FILE_NAME;

  // ---- the archive ------------------------------------------------------------------------------
  auto start = Clock::now();
  uint64_t transcript_bytes = 0;
  {
    auto db = storage::open_db(path);
    if (!db) {
      fmt::print(stderr, "cannot open {}: {}\n", path.string(), db.error().message);
      return 1;
    }
    // The version is current, so the back-fill indexes exactly the transcripts without chunks.
    (void)db->exec("INSERT INTO settings (key, value) VALUES ('search_chunk_version', '1')");
    (void)db->exec("BEGIN");
    TextMaker maker;
    for (int i = 0; i < jobs; ++i) {
      const std::string id = fmt::format("job-{:05}", i);
      const bool russian = i % 2 == 0;
      const std::string json = storage::segments_to_text(make_transcript(maker, russian, minutes));
      transcript_bytes += json.size();
      (void)db->execute(
          "INSERT INTO jobs (id, source_path, size_bytes, status, created_at) VALUES (?1, ?2, 1, 'done', ?3)",
          id, "/rec/" + id + ".wav", int64_t{i});
      (void)db->execute(
          "INSERT INTO transcripts (job_id, language, segments_json, created_at) VALUES (?1, ?2, ?3, 1)", id,
          russian ? "ru" : "en", json);
    }
    (void)db->exec("COMMIT");
  }
  fmt::print("archive: {} transcripts of {} min, {:.1f} MB of segments JSON, made in {:.1f} s\n", jobs,
             minutes, transcript_bytes / 1e6, seconds_since(start));
  const uint64_t size_before = file_size_or_zero(path);

  // ---- stemming alone -----------------------------------------------------------------------------
  {
    TextMaker maker;
    std::string en, ru;
    while (en.size() < 4'000'000) en += maker.sentence(false) + ' ';
    while (ru.size() < 4'000'000) ru += maker.sentence(true) + ' ';
    for (const auto& [name, text] : {std::pair{"en", &en}, std::pair{"ru", &ru}}) {
      start = Clock::now();
      const std::string stem = search::text_stem(*text, std::string_view(name));
      const double took = seconds_since(start);
      fmt::print("text_stem {}: {:.1f} MB/s ({} bytes in, {} out)\n", name, text->size() / 1e6 / took,
                 text->size(), stem.size());
    }
  }

  // ---- the work of index_job outside the database, on every transcript --------------------------
  {
    auto db = storage::open_db(path);
    if (!db) return 1;
    auto stmt = db->prepare("SELECT segments_json, language FROM transcripts");
    if (!stmt) return 1;
    double parse_s = 0, chunk_s = 0, stem_s = 0;
    size_t chunk_count = 0;
    while (stmt->step().value_or(false)) {
      const std::string json = stmt->get_text(0);
      const std::string language = stmt->get_text(1);
      auto t0 = Clock::now();
      auto segments = search::parse_segments(json);
      parse_s += seconds_since(t0);
      if (!segments) return 1;
      t0 = Clock::now();
      const auto chunks = search::build_chunks(*segments);
      chunk_s += seconds_since(t0);
      t0 = Clock::now();
      for (const auto& chunk : chunks) (void)search::text_stem(chunk.text, std::string_view(language));
      stem_s += seconds_since(t0);
      chunk_count += chunks.size();
    }
    fmt::print(
        "outside the database: parse {:.2f} s ({:.0f} MB/s), chunk {:.2f} s, text_stem {:.2f} s for {} "
        "chunks\n",
        parse_s, transcript_bytes / 1e6 / parse_s, chunk_s, stem_s, chunk_count);
  }

  // ---- the back-fill ------------------------------------------------------------------------------
  QuietApp app;
  start = Clock::now();
  search::backfill_search_index(app, path);
  const double took = seconds_since(start);

  auto db = storage::open_db(path);
  if (!db) return 1;
  const int64_t chunks = scalar(*db, "SELECT COUNT(*) FROM chunks");
  const int64_t text_bytes = scalar(*db, "SELECT SUM(length(CAST(text AS BLOB))) FROM chunks");
  const int64_t stem_bytes = scalar(*db, "SELECT SUM(length(CAST(text_stem AS BLOB))) FROM chunks");
  (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const uint64_t size_after = file_size_or_zero(path);
  fmt::print("indexed: {} chunks of {} jobs in {:.2f} s: {:.0f} chunks/s, {:.1f} jobs/s ({} events)\n",
             chunks, jobs, took, chunks / took, jobs / took, app.events);
  fmt::print("chunks: {:.1f} MB of text, {:.1f} MB of text_stem\n", text_bytes / 1e6, stem_bytes / 1e6);
  fmt::print("database: {:.1f} MB before, {:.1f} MB after; index (chunks + chunks_fts) {:.1f} MB\n",
             size_before / 1e6, size_after / 1e6, (double(size_after) - double(size_before)) / 1e6);

  db = storage::Database();
  std::filesystem::remove_all(dir);
  return 0;
}
