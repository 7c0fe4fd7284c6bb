// Semantic search benchmark: builds an archive of one-hour transcripts (about 250 chunks of some 600
// characters each, three sentence windows per chunk, one 384-float unit vector per window), then times
// on the application's kind of connection:
//   - the reading of the vectors into memory (preload_vectors, on a connection of its own),
//   - the search body semantic_search with the query vector given (the embedding of the query is not
//     part of it): the first call and the median of the calls after it, for two queries: a stored
//     window (one hit) and a recording's topic (many chunks near the best, each confirmed by the
//     database),
//   - a brute-force baseline: the same dot products (one f32 running sum each) over vectors already in
//     memory,
//   - the two counts of embeddings_status, which the front end polls every 2 s.
// Prints the medians and the ratio of the search to the baseline.
//
//   bench_semantic [windows...]   (default: 1000000)
//
// With ZALTRIN_BENCH_KEEP=<folder> the archives are kept there (one database per size) and reused.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "embeddings/model_commands.h"
#include "search/semantic_search.h"
#include "storage/database.h"

namespace {

using namespace zaltrin;
using bench::Clock;
using bench::seconds_since;

constexpr int kRuns = 9;
constexpr size_t kDims = 384;
constexpr size_t kChunksPerJob = 250;
constexpr size_t kWindowsPerChunk = 3;
constexpr const char* kModel = "e5-small";
// Every recording has one of these topics; its windows lie at about cos 0.85 around it, as passages of
// one subject lie close together for the e5 model.
constexpr size_t kTopics = 40;
constexpr float kTopicWeight = 0.85f;

double median_ms(const std::function<void()>& fn) {
  return bench::median_ms(fn, kRuns);
}

std::vector<float> unit_vector(bench::Random& random) {
  std::vector<float> v(kDims);
  double squares = 0;
  for (float& x : v) {
    x = static_cast<float>(static_cast<double>(random.next() % 2001) / 1000.0 - 1.0);
    squares += static_cast<double>(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(squares));
  return v;
}

std::vector<std::vector<float>> topics() {
  bench::Random random(11);
  std::vector<std::vector<float>> out;
  for (size_t t = 0; t < kTopics; ++t) out.push_back(unit_vector(random));
  return out;
}

// A unit vector at about cos kTopicWeight from the topic.
std::vector<float> near(const std::vector<float>& topic, bench::Random& random) {
  std::vector<float> v = unit_vector(random);
  const float rest = std::sqrt(1.0f - kTopicWeight * kTopicWeight);
  double squares = 0;
  for (size_t i = 0; i < kDims; ++i) {
    v[i] = kTopicWeight * topic[i] + rest * v[i];
    squares += static_cast<double>(v[i]) * v[i];
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(squares));
  return v;
}

void check(const storage::DbResult<void>& done) {
  if (!done) {
    fmt::print(stderr, "database: {}\n", done.error().message);
    std::exit(1);
  }
}

void build_archive(storage::Database& db, size_t windows, bench::TextMaker& maker, bench::Random& random) {
  check(db.exec("PRAGMA synchronous = OFF"));
  check(db.exec("BEGIN"));
  auto job = db.prepare(
      "INSERT INTO jobs (id, source_path, size_bytes, status, created_at, duration_ms)"
      " VALUES (?1, ?2, 1, 'done', ?3, 3600000)");
  auto transcript = db.prepare(
      "INSERT INTO transcripts (job_id, language, segments_json, created_at) VALUES (?1, ?2, '[{}]', 1)");
  auto chunk = db.prepare(
      "INSERT INTO chunks (id, job_id, idx, start_ms, end_ms, speaker, text, text_stem)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '')");
  auto vector = db.prepare(
      "INSERT INTO chunk_vectors (job_id, chunk_idx, window_idx, model, dims, vector)"
      " VALUES (?1, ?2, ?3, ?4, 384, ?5)");
  if (!job || !transcript || !chunk || !vector) std::exit(1);
  std::vector<uint8_t> blob(kDims * 4);
  const auto topic = topics();
  size_t made = 0;
  for (size_t j = 0; made < windows; ++j) {
    const std::string id = fmt::format("job-{:06}", j);
    const bool russian = j % 2 == 1;
    job->reset();
    job->bind_all(id, fmt::format("/home/user/records/{}/meeting-{}.wav", j % 12, j),
                  int64_t{1'700'000'000'000} + static_cast<int64_t>(j) * 3'600'000);
    check(job->run());
    transcript->reset();
    transcript->bind_all(id, russian ? "ru" : "en");
    check(transcript->run());
    for (size_t c = 0; c < kChunksPerJob && made < windows; ++c) {
      std::string text;
      while (text.size() < 600) text += maker.sentence(russian) + " ";
      const auto idx = static_cast<int64_t>(c);
      chunk->reset();
      chunk->bind_all(fmt::format("{}:{}", id, c), id, idx, idx * 14000, idx * 14000 + 13000,
                      fmt::format("speaker_{:02}", c % 3), text);
      check(chunk->run());
      for (size_t w = 0; w < kWindowsPerChunk && made < windows; ++w, ++made) {
        const std::vector<float> v = near(topic[j % kTopics], random);
        std::memcpy(blob.data(), v.data(), blob.size());
        vector->reset();
        vector->bind_all(id, idx, static_cast<int64_t>(w), kModel);
        vector->bind_blob(5, blob);
        check(vector->run());
      }
    }
  }
  check(db.exec("COMMIT"));
}

// The stored vectors, read once into memory for the baseline.
std::vector<float> load_vectors(storage::Database& db) {
  std::vector<float> all;
  auto stmt = db.prepare("SELECT vector FROM chunk_vectors");
  if (!stmt) std::exit(1);
  while (stmt->step().value_or(false)) {
    const auto* data = static_cast<const float*>(sqlite3_column_blob(stmt->handle(), 0));
    const int bytes = sqlite3_column_bytes(stmt->handle(), 0);
    all.insert(all.end(), data, data + bytes / 4);
  }
  return all;
}

int64_t scalar(storage::Database& db, const char* sql) {
  auto stmt = db.prepare(sql);
  return stmt && stmt->step().value_or(false) ? stmt->get_int64(0) : -1;
}

void bench_size(size_t windows) {
  const char* keep = std::getenv("ZALTRIN_BENCH_KEEP");
  const auto dir = keep != nullptr ? std::filesystem::path(keep) / fmt::format("semantic-{}", windows)
                                   : std::filesystem::temp_directory_path() /
                                         fmt::format("zaltrin-bench-semantic-{}", ::getpid());
  const auto path = dir / storage::DB_FILE_NAME;
  bench::TextMaker maker;
  bench::Random random(7);
  auto start = Clock::now();
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(dir);
    auto db = storage::open_db(path);
    if (!db) std::exit(1);
    build_archive(*db, windows, maker, random);
  }
  const double built_s = seconds_since(start);
  auto db = storage::open_db(path);
  if (!db || !storage::use_shared_page_cache(*db)) std::exit(1);
  std::error_code ec;
  fmt::print("\n== {} windows, {} chunks, {} jobs (built in {:.0f} s, {:.0f} MB)\n",
             scalar(*db, "SELECT COUNT(*) FROM chunk_vectors"), scalar(*db, "SELECT COUNT(*) FROM chunks"),
             scalar(*db, "SELECT COUNT(*) FROM jobs"), built_s, std::filesystem::file_size(path, ec) / 1e6);

  const std::vector<float> all = load_vectors(*db);
  const size_t count = all.size() / kDims;
  const std::vector<float> first_window(all.begin(), all.begin() + kDims);
  struct Query {
    const char* name;
    std::vector<float> vector;
  };
  const Query queries[] = {{"a stored window", first_window}, {"a topic", topics().front()}};
  // As the command does it: the vectors read on a connection of their own, then the search.
  start = Clock::now();
  search::preload_vectors(path, kModel, kDims);
  fmt::print("{} vectors read into memory on their own connection in {:.0f} ms\n",
             search::vectors_in_memory(), seconds_since(start) * 1000);
  for (const Query& query : queries) {
    search::SearchResults results;
    start = Clock::now();
    results = search::semantic_search(*db, kModel, query.vector, {}).value();
    const double first_ms = seconds_since(start) * 1000;
    const double search_ms =
        median_ms([&] { results = search::semantic_search(*db, kModel, query.vector, {}).value(); });
    float best = 0;
    const double baseline_ms = median_ms([&] {
      best = 0;
      for (size_t i = 0; i < count; ++i) {
        const std::span<const float> window(all.data() + i * kDims, kDims);
        best = std::max(best, search::window_score(query.vector, window));
      }
    });
    fmt::print(
        "query {}: first semantic_search {:.0f} ms; p50 {:.1f} ms ({} hits, total {}); baseline over memory "
        "p50 {:.1f} ms ({} dot products, best {:.3f}); ratio {:.2f}\n",
        query.name, first_ms, search_ms, results.hits.size(), results.total, baseline_ms, count, best,
        search_ms / baseline_ms);
  }
  const double status_ms = median_ms([&] { (void)embeddings::embedding_job_counts(*db, kModel); });
  fmt::print("embeddings_status counts p50 {:.1f} ms\n", status_ms);

  db = storage::Database();
  if (keep == nullptr) std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<size_t>(std::atoll(argv[i])));
  if (sizes.empty()) sizes = {1'000'000};
  for (size_t size : sizes) {
    if (size == 0) {
      fmt::print(stderr, "usage: bench_semantic [windows...]\n");
      return 2;
    }
    bench_size(size);
  }
  return 0;
}
