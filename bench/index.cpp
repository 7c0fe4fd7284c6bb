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

#include "bench_random.h"
#include "core/app_handle.h"
#include "search/index.h"
#include "search/segments_reader.h"
#include "search/stem.h"
#include "storage/database.h"
#include "storage/segment.h"

namespace {

using namespace zaltrin;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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

// A small deterministic generator of speech-like text in English or Russian: a vocabulary of common
// words and generated inflected words, drawn with a Zipf-like law (a few words very often, most rarely).
class TextMaker : public bench::Random {
 public:
  TextMaker() : Random(42) {
    static const char* const en_common[] = {
        "the",      "budget",       "meeting",   "running", "quarterly", "reports",  "we",        "should",
        "discuss",  "connections",  "between",   "teams",   "and",       "their",    "customers", "delivered",
        "planning", "improvements", "next",      "week",    "numbers",   "growing",  "slowly",    "because",
        "of",       "hiring",       "decisions", "Monday",  "marketing", "strategy", "is",        "working"};
    static const char* const ru_common[] = {
        "бюджет",     "встречи",   "на",      "следующей", "неделе",  "мы",      "обсуждали", "отчёты",
        "команды",    "клиентами", "и",       "их",        "планами", "продажи", "растут",    "медленно",
        "потому",     "что",       "решения", "о",         "найме",   "приняты", "поздно",    "стратегия",
        "маркетинга", "работает",  "хорошо",  "книгами",   "собаки",  "бегущие", "Москве",    "понедельник"};
    static const char* const en_syllables[] = {"con", "pro", "ver",  "mar", "ket", "li",  "ta", "dis",
                                               "re",  "ple", "ment", "sta", "tor", "gen", "al", "cor"};
    static const char* const en_endings[] = {"", "s", "ing", "ed", "ly", "ation", "ness", "ers"};
    static const char* const ru_syllables[] = {"про", "ва", "ни", "ко",  "ре", "ст", "ла", "по",
                                               "ме",  "ди", "то", "ска", "жи", "бу", "ор", "се"};
    static const char* const ru_endings[] = {"", "а", "ами", "ов", "ой", "ая", "ие", "ого", "ать", "ению"};
    for (const char* word : en_common) en_.emplace_back(word);
    for (const char* word : ru_common) ru_.emplace_back(word);
    for (int i = 0; i < 20000; ++i) {
      std::string en, ru;
      const int syllables = 2 + static_cast<int>(next() % 3);
      for (int k = 0; k < syllables; ++k) {
        en += en_syllables[next() % 16];
        ru += ru_syllables[next() % 16];
      }
      en_.push_back(en + en_endings[next() % 8]);
      ru_.push_back(ru + ru_endings[next() % 10]);
    }
  }

  std::string sentence(bool russian) {
    const auto& vocabulary = russian ? ru_ : en_;
    const int words = 6 + static_cast<int>(next() % 14);
    std::string out;
    for (int i = 0; i < words; ++i) {
      if (i) out.push_back(' ');
      out.append(vocabulary[zipf(vocabulary.size())]);
      if (next() % 9 == 0) out.push_back(',');
    }
    if (next() % 7 == 0) out.append(fmt::format(" {}", next() % 2025));
    out.push_back(next() % 5 == 0 ? '?' : '.');
    return out;
  }

  std::vector<std::string> en_;
  std::vector<std::string> ru_;
};

std::vector<storage::Segment> make_transcript(TextMaker& maker, bool russian, int minutes) {
  std::vector<storage::Segment> segments;
  const int64_t end = int64_t{minutes} * 60'000;
  int64_t at = 0;
  int speaker = 0;
  while (at < end) {
    const int64_t length = 2000 + static_cast<int64_t>(maker.next() % 6000);
    if (maker.next() % 6 == 0) speaker = static_cast<int>(maker.next() % 3);
    segments.push_back({at, at + length, maker.sentence(russian), fmt::format("speaker_{:02}", speaker)});
    at += length + static_cast<int64_t>(maker.next() % 2600);  // now and then a pause that splits
  }
  return segments;
}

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
