// Semantic search benchmark. Builds archives of recordings whose chunks hold some 600 characters and one
// 384-float unit vector per sentence window (every window near one common direction, as e5 passages
// lie, and nearer its recording's topic), then measures on the application's kind of connection, each
// figure beside a baseline taken in the same run:
//   - reading the vectors into memory (preload_vectors, on a connection of its own) beside one pass
//     that only steps over the stored blobs; and the resident memory it adds beside the raw f32 bytes
//     of the vectors,
//   - the search body semantic_search with the query vector given (the embedding of the query is not
//     part of it), the median of the calls after the first, for three queries: a stored window (one
//     hit), a recording's topic (its recordings' chunks near the floor) and the common direction
//     (nearly every chunk near the floor), beside a brute force: the same dot products (one f32
//     running sum each) over vectors already in memory, on one thread,
//   - the last two queries under each filter beside the same query unfiltered,
//   - dropping the model's vectors as delete_embeddings does, beside the same DELETE without the
//     stamp triggers (both rolled back),
//   - the two counts of embeddings_status, which the front end polls every 2 s.
//
//   bench_semantic [windows[/per-recording]...]   (default: 1000000/750 20000/1)
//
// per-recording is the number of windows of each recording (three per chunk; one chunk of one window
// for 1). With ZALTRIN_BENCH_KEEP=<folder> the archives are kept there (one database per size) and
// reused.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "embeddings/embedding_model_commands.h"
#include "search/semantic_search.h"
#include "search/vector_cache.h"
#include "storage/db/database.h"

namespace {

using namespace zaltrin;
using bench::Clock;
using bench::seconds_since;

constexpr int kRuns = 9;
constexpr size_t kDims = 384;
constexpr size_t kWindowsPerChunk = 3;
constexpr const char* kModel = "e5-small";
// Every recording has one of these topics.
constexpr size_t kTopics = 40;
constexpr double kMiB = 1024.0 * 1024.0;

double median_ms(const std::function<void()>& fn) {
  return bench::median_ms(fn, kRuns);
}

// The resident memory of this process, in bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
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

// Every window leans the same way (kCommonWeight towards one direction), as e5 passages do, and
// towards its recording's topic (kTopicWeight), with a random rest: a window scores about 0.84 against
// the common direction, so every chunk comes near the floor of a query that lies there.
constexpr float kCommonWeight = 0.84f;
constexpr float kTopicWeight = 0.42f;

std::vector<float> normalized(std::vector<float> v) {
  double squares = 0;
  for (float x : v) squares += static_cast<double>(x) * x;
  for (float& x : v) x = static_cast<float>(x / std::sqrt(squares));
  return v;
}

std::vector<float> common_direction() {
  bench::Random random(5);
  return unit_vector(random);
}

// A unit vector along the common direction, the topic and a random rest.
std::vector<float> near(const std::vector<float>& common, const std::vector<float>& topic,
                        bench::Random& random) {
  std::vector<float> v = unit_vector(random);
  const float rest = std::sqrt(1.0f - kCommonWeight * kCommonWeight - kTopicWeight * kTopicWeight);
  for (size_t i = 0; i < kDims; ++i) v[i] = kCommonWeight * common[i] + kTopicWeight * topic[i] + rest * v[i];
  return normalized(std::move(v));
}

// The query of a topic: halfway between the common direction and the topic.
std::vector<float> topic_query(size_t topic) {
  const std::vector<float> common = common_direction();
  std::vector<float> v = topics()[topic];
  for (size_t i = 0; i < kDims; ++i) v[i] += common[i];
  return normalized(std::move(v));
}

void check(const storage::DbResult<void>& done) {
  if (!done) {
    fmt::print(stderr, "database: {}\n", done.error().message);
    std::exit(1);
  }
}

// The shape of an archive: its windows and how many of them each recording has.
struct Shape {
  size_t windows = 0;
  size_t per_job = 0;
};

void build_archive(storage::Database& db, Shape shape, bench::TextMaker& maker, bench::Random& random) {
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
  const size_t per_chunk = std::min(shape.per_job, kWindowsPerChunk);
  std::vector<uint8_t> blob(kDims * 4);
  const auto topic = topics();
  const auto common = common_direction();
  size_t made = 0;
  for (size_t j = 0; made < shape.windows; ++j) {
    const std::string id = fmt::format("job-{:06}", j);
    const bool russian = j % 2 == 1;
    job->reset();
    job->bind_all(id, fmt::format("/home/user/records/{}/meeting-{}.wav", j % 12, j),
                  int64_t{1'700'000'000'000} + static_cast<int64_t>(j) * 3'600'000);
    check(job->run());
    transcript->reset();
    transcript->bind_all(id, russian ? "ru" : "en");
    check(transcript->run());
    for (size_t c = 0, in_job = 0; in_job < shape.per_job && made < shape.windows; ++c) {
      std::string text;
      while (text.size() < 600) text += maker.sentence(russian) + " ";
      const auto idx = static_cast<int64_t>(c);
      chunk->reset();
      chunk->bind_all(fmt::format("{}:{}", id, c), id, idx, idx * 14000, idx * 14000 + 13000,
                      fmt::format("speaker_{:02}", c % 3), text);
      check(chunk->run());
      for (size_t w = 0; w < per_chunk && in_job < shape.per_job && made < shape.windows;
           ++w, ++made, ++in_job) {
        const std::vector<float> v = near(common, topic[j % kTopics], random);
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

// One pass over the model's stored blobs on a connection of its own, as the floor of any load.
double blob_pass_ms(const std::filesystem::path& path) {
  auto db = storage::open_db(path);
  if (!db) std::exit(1);
  const auto start = Clock::now();
  auto stmt = db->prepare("SELECT vector FROM chunk_vectors WHERE model = ?1");
  if (!stmt) std::exit(1);
  stmt->bind(1, kModel);
  size_t bytes = 0;
  while (stmt->step().value_or(false)) bytes += static_cast<size_t>(sqlite3_column_bytes(stmt->handle(), 0));
  return seconds_since(start) * 1000;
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

// The model's vectors dropped as delete_embeddings drops them, or by the bare DELETE with the stamp
// triggers gone; timed and rolled back.
double delete_ms(storage::Database& db, bool without_stamp_triggers) {
  check(db.exec("BEGIN"));
  if (without_stamp_triggers) {
    check(
        db.exec("DROP TRIGGER chunk_vectors_stamp_ai; DROP TRIGGER chunk_vectors_stamp_ad;"
                " DROP TRIGGER chunk_vectors_stamp_au;"));
  }
  const auto start = Clock::now();
  const auto deleted = without_stamp_triggers
                           ? db.execute("DELETE FROM chunk_vectors WHERE model = ?1", kModel)
                           : search::delete_model_vectors(db, kModel);
  if (!deleted) std::exit(1);
  const double took = seconds_since(start) * 1000;
  check(db.exec("ROLLBACK"));
  check(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return took;
}

void report_filters(storage::Database& db, const std::vector<float>& query, double unfiltered_ms) {
  struct Case {
    const char* name;
    search::SearchFilter filter;
  };
  const Case cases[] = {
      {"speaker that no chunk has", {.speaker = "nobody"}},
      {"speaker of a third of the chunks", {.speaker = "speaker_01"}},
      {"folder of a twelfth", {.folder = "/home/user/records/3"}},
      {"language of half", {.language = "ru"}},
      {"status no job has", {.status = "failed"}},
      {"note colour no job has", {.note_color = "red"}},
      {"recorded in the later half", {.from = int64_t{1'700'000'000'000} + int64_t{3'600'000} * 667}},
      {"showAll", {.show_all = true}},
  };
  for (const Case& c : cases) {
    search::SearchResults results;
    const double ms =
        median_ms([&] { results = search::semantic_search(db, kModel, query, c.filter).value(); });
    fmt::print(
        "  filter {:<34} p50 {:7.1f} ms beside unfiltered {:6.1f} ms: ratio {:5.2f} (target <= 2; {} hits)\n",
        c.name, ms, unfiltered_ms, ms / unfiltered_ms, results.hits.size());
  }
}

void bench_size(Shape shape) {
  const char* keep = std::getenv("ZALTRIN_BENCH_KEEP");
  const std::string name = fmt::format("semantic-{}-{}", shape.windows, shape.per_job);
  const auto dir = keep != nullptr ? std::filesystem::path(keep) / name
                                   : std::filesystem::temp_directory_path() /
                                         fmt::format("zaltrin-bench-{}-{}", name, ::getpid());
  const auto path = dir / storage::DB_FILE_NAME;
  bench::TextMaker maker;
  bench::Random random(7);
  auto start = Clock::now();
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(dir);
    auto db = storage::open_db(path);
    if (!db) std::exit(1);
    build_archive(*db, shape, maker, random);
  }
  const double built_s = seconds_since(start);
  auto db = storage::open_db(path);
  if (!db || !storage::use_shared_page_cache(*db)) std::exit(1);
  std::error_code ec;
  const int64_t windows = scalar(*db, "SELECT COUNT(*) FROM chunk_vectors");
  fmt::print("\n== {} windows, {} chunks, {} recordings (built in {:.0f} s, {:.0f} MB)\n", windows,
             scalar(*db, "SELECT COUNT(*) FROM chunks"), scalar(*db, "SELECT COUNT(*) FROM jobs"), built_s,
             std::filesystem::file_size(path, ec) / 1e6);

  // As the command does it: the vectors read on a connection of their own, then the search.
  const double blobs_ms = blob_pass_ms(path);
  const double resident_before = resident_bytes();
  start = Clock::now();
  search::preload_vectors(path, kModel, kDims);
  const double load_ms = seconds_since(start) * 1000;
  const double grown = resident_bytes() - resident_before;
  const double raw = static_cast<double>(windows) * kDims * 4;
  fmt::print(
      "load: {} vectors into memory in {:.0f} ms beside one pass over their blobs {:.0f} ms (target <= 2500 "
      "ms at 1M)\n",
      search::vectors_in_memory(), load_ms, blobs_ms);
  fmt::print(
      "memory: resident growth {:.1f} MiB beside the raw f32 vectors {:.1f} MiB: ratio {:.2f} (target <= "
      "1.2)\n",
      grown / kMiB, raw / kMiB, grown / raw);

  const std::vector<float> all = load_vectors(*db);
  const size_t count = all.size() / kDims;
  const std::vector<float> first_window(all.begin(), all.begin() + kDims);
  struct Query {
    const char* name;
    std::vector<float> vector;
  };
  const Query queries[] = {{"a stored window", first_window},
                           {"a topic", topic_query(0)},
                           {"the common ground", common_direction()}};
  std::vector<double> unfiltered_ms;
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
        "query {}: first semantic_search {:.0f} ms; p50 {:.1f} ms ({} hits, total {}) beside a one-thread "
        "brute "
        "force p50 {:.1f} ms ({} dot products, best {:.3f}): ratio {:.2f}\n",
        query.name, first_ms, search_ms, results.hits.size(), results.total, baseline_ms, count, best,
        search_ms / baseline_ms);
    unfiltered_ms.push_back(search_ms);
  }
  for (size_t q = 1; q < std::size(queries); ++q) {
    fmt::print("filters on the query {}:\n", queries[q].name);
    report_filters(*db, queries[q].vector, unfiltered_ms[q]);
  }

  const double with_stamps = delete_ms(*db, false);
  const double without = delete_ms(*db, true);
  fmt::print(
      "delete_embeddings: {:.0f} ms beside the same DELETE without the stamp triggers {:.0f} ms: ratio "
      "{:.2f}\n",
      with_stamps, without, with_stamps / without);
  const double status_ms = median_ms([&] { (void)embeddings::embedding_job_counts(*db, kModel); });
  fmt::print("embeddings_status counts p50 {:.1f} ms\n", status_ms);

  db = storage::Database();
  search::release_vectors();  // the next archive's memory is measured from here
  if (keep == nullptr) std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  std::vector<Shape> shapes;
  for (int i = 1; i < argc; ++i) {
    Shape shape{static_cast<size_t>(std::atoll(argv[i])), 750};
    if (const char* slash = std::strchr(argv[i], '/'))
      shape.per_job = static_cast<size_t>(std::atoll(slash + 1));
    if (shape.windows == 0 || shape.per_job == 0) {
      fmt::print(stderr, "usage: bench_semantic [windows[/per-recording]...]\n");
      return 2;
    }
    shapes.push_back(shape);
  }
  if (shapes.empty()) shapes = {{1'000'000, 750}, {20'000, 1}};
  for (const Shape& shape : shapes) bench_size(shape);
  return 0;
}
