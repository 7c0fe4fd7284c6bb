// Archive word search benchmark: builds synthetic archives of one-hour English and Russian transcripts
// (chunked and indexed as the application does), then times on the application's kind of connection:
// index_counts alone, the plain FTS5 query that the search is built on, and the whole search body
// (fts_search) for very common, common and rare terms and for a word that matches nothing (target: at
// most 3 ms at 1M chunks). Prints the medians and the ratio of the search to the plain query.
//
//   bench_search [chunks...]   (default: 100000 1000000)
//
// With ZALTRIN_BENCH_KEEP=<folder> the archives are kept there (one database per size) and reused by
// later runs.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "search/archive_search.h"
#include "search/index.h"
#include "search/query.h"
#include "storage/db/database.h"
#include "util/time.h"

namespace {

using namespace zaltrin;
using bench::Clock;
using bench::seconds_since;

constexpr int kRuns = 15;
constexpr int64_t kDayMs = 86'400'000;
constexpr const char* kPlainQuery =
    "SELECT rowid, bm25(chunks_fts) FROM chunks_fts WHERE chunks_fts MATCH ?1 ORDER BY bm25(chunks_fts) "
    "LIMIT "
    "200";

double median_ms(const std::function<void()>& fn) {
  return bench::median_ms(fn, kRuns);
}

// Fills the database with jobs of one-hour transcripts, alternately Russian and English, until it holds
// at least `target` chunks. Job data varies as in a real archive: folders, recording times over two
// years (some unknown), a few failed jobs and note colours.
void build_archive(storage::Database& db, size_t target, bench::TextMaker& maker) {
  (void)db.exec("PRAGMA synchronous = OFF");
  (void)db.exec("INSERT INTO settings (key, value) VALUES ('search_chunk_version', '1')");
  const int64_t now = util::now_ms();
  size_t chunks = 0;
  for (int i = 0; chunks < target; ++i) {
    const bool russian = i % 2 == 0;
    const auto segments = bench::make_transcript(maker, russian, 60);
    const std::string id = fmt::format("job-{:06}", i);
    const int64_t created = now - static_cast<int64_t>(maker.next() % 730) * kDayMs;
    // -1: no recording time known.
    const int64_t recorded = i % 3 == 0 ? -1 : created - static_cast<int64_t>(maker.next() % 5) * kDayMs;
    const std::string path =
        fmt::format("/home/user/Записи/{}/{} {}.wav", i % 12, russian ? "Встреча" : "Meeting", i);
    (void)db.execute(
        "INSERT INTO jobs (id, source_path, size_bytes, status, created_at, recorded_at, duration_ms, "
        "note_color) "
        "VALUES (?1, ?2, 1000000, ?3, ?4, NULLIF(?5, -1), 3600000, ?6)",
        id, path, i % 50 == 7 ? "failed" : "done", created, recorded,
        i % 7 == 0 ? std::optional<std::string>("red") : std::nullopt);
    (void)db.execute(
        "INSERT INTO transcripts (job_id, language, segments_json, created_at) VALUES (?1, ?2, ?3, 1)", id,
        russian ? "ru" : "en", storage::segments_to_text(segments));
    if (auto done = search::index_job(db, id); !done) {
      fmt::print(stderr, "cannot index {}: {}\n", id, done.error().message);
      std::exit(1);
    }
    chunks += search::build_chunks(segments).size();
  }
  (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

int64_t scalar(storage::Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  return stmt && stmt->step().value_or(false) ? stmt->get_int64(0) : -1;
}

// The number of rows of the plain query without its LIMIT.
int64_t match_count(storage::Database& db, const std::string& match) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH ?1");
  if (!stmt) return -1;
  stmt->bind(1, match);
  return stmt->step().value_or(false) ? stmt->get_int64(0) : -1;
}

void run_plain(storage::Database& db, const std::string& match) {
  auto stmt = db.prepare(kPlainQuery);
  if (!stmt) return;
  stmt->bind(1, match);
  while (stmt->step().value_or(false)) {
  }
}

void bench_size(size_t target) {
  const char* keep = std::getenv("ZALTRIN_BENCH_KEEP");
  const auto dir = keep != nullptr ? std::filesystem::path(keep) / fmt::format("search-{}", target)
                                   : std::filesystem::temp_directory_path() /
                                         fmt::format("zaltrin-bench-search-{}", ::getpid());
  const auto path = dir / storage::DB_FILE_NAME;

  bench::TextMaker maker;
  auto start = Clock::now();
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(dir);
    auto db = storage::open_db(path);
    if (!db) {
      fmt::print(stderr, "cannot open {}: {}\n", path.string(), db.error().message);
      std::exit(1);
    }
    build_archive(*db, target, maker);
  }
  std::error_code ec;
  const double built_s = seconds_since(start);

  // A fresh connection as the application opens its shared one.
  auto db = storage::open_db(path);
  if (!db || !storage::use_shared_page_cache(*db)) std::exit(1);
  fmt::print("\n== {} chunks in {} one-hour transcripts (built in {:.0f} s, {:.0f} MB)\n",
             scalar(*db, "SELECT COUNT(*) FROM chunks"), scalar(*db, "SELECT COUNT(*) FROM jobs"), built_s,
             std::filesystem::file_size(path, ec) / 1e6);
  fmt::print("index_counts alone: p50 {:.2f} ms\n", median_ms([&] { (void)search::index_counts(*db); }));

  const std::vector<search::StemmerCode> stemmers{search::STEMMER_ENGLISH, search::STEMMER_RUSSIAN};
  const struct {
    const char* kind;
    std::string query;
  } terms[] = {
      {"very common", "budget"},   // in a third of all chunks
      {"very common", "встречи"},  // the same in the Russian half
      {"common", "decisions"},     // in one chunk of fifteen
      {"rare", maker.word(false, 15000)},
      {"no match", "zzqxv"},  // a word of no transcript: what a search costs beyond the index
  };
  for (const auto& term : terms) {
    const std::string match = search::match_expression(search::parse_query_terms(term.query), stemmers);
    const double plain = median_ms([&] { run_plain(*db, match); });
    search::SearchResults results;
    const int64_t now = util::now_ms();
    const double full = median_ms([&] { results = search::fts_search(*db, term.query, {}, now).value(); });
    fmt::print(
        "{:>11} {:<12} matches {:>7}: search_archive p50 {:8.2f} ms, plain FTS5 p50 {:8.2f} ms, ratio "
        "{:5.2f} "
        "({} hits, total {})\n",
        term.kind, term.query, match_count(*db, match), full, plain, full / plain, results.hits.size(),
        results.total);
  }
  db = storage::Database();
  if (keep == nullptr) std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<size_t>(std::atoll(argv[i])));
  if (sizes.empty()) sizes = {100'000, 1'000'000};
  for (size_t size : sizes) {
    if (size == 0) {
      fmt::print(stderr, "usage: bench_search [chunks...]\n");
      return 2;
    }
    bench_size(size);
  }
  return 0;
}
