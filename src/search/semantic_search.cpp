#include "search/semantic_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/system.h"
#include "search/index.h"
#include "search/vector_cache.h"
#include "storage/db/row_reader.h"
#include "util/log.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::search {
namespace {

using storage::Database;
using storage::DbError;
using storage::DbResult;
using storage::Statement;
using util::Json;

constexpr std::string_view kInJobStatement =
    "SELECT c.idx, c.start_ms, c.end_ms, c.text, v.vector\n"
    "         FROM chunk_vectors v\n"
    "         JOIN chunks c ON c.job_id = v.job_id AND c.idx = v.chunk_idx\n"
    "         WHERE v.job_id = ?1 AND v.model = ?2";

// Columns of the archive statement.
enum Col {
  JOB_ID,
  SOURCE_PATH,
  RECORDED_AT,
  CREATED_AT,
  DURATION_MS,
  IDX,
  START_MS,
  END_MS,
  SPEAKER,
  TEXT,
  VECTOR,  // the batch statement's place in its list
  SOURCE_NAME
};

spdlog::logger& log() {
  return util::logger(SEARCH_LOG_TARGET);
}

// The vector column as bytes; a column that is not a blob is the row's error.
DbResult<std::span<const uint8_t>> vector_bytes(const Statement& row, int col) {
  if (row.column_type(col) != SQLITE_BLOB) return std::unexpected(storage::column_type_error(row, col));
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(row.handle(), col));
  const int size = sqlite3_column_bytes(row.handle(), col);
  return std::span<const uint8_t>(data, data == nullptr ? 0 : static_cast<size_t>(size));
}

// The window's score, or none when the stored vector holds no whole float or has another length.
std::optional<float> score_of(std::span<const uint8_t> bytes, std::span<const float> query) {
  const size_t count = bytes.size() / 4;
  if (count == 0 || count != query.size()) return std::nullopt;
  return window_score(query, decode_vector(bytes));
}

// The hit fields of an archive row, read strictly.
DbResult<SearchHit> read_hit(const Statement& row) {
  SearchHit hit;
  std::string text;
  int64_t idx = 0;
  storage::RowReader in(row);
  in.text(JOB_ID, hit.job_id);
  in.bytes(SOURCE_PATH, hit.source_path);
  std::optional<std::string> source_name;
  in.opt_bytes(SOURCE_NAME, source_name);
  in.opt_int64(RECORDED_AT, hit.recorded_at);
  in.int64(CREATED_AT, hit.created_at);
  in.opt_int64(DURATION_MS, hit.duration_ms);
  in.int64(IDX, idx);  // not kept: a chunk whose idx is not an integer is unreadable
  in.int64(START_MS, hit.start_ms);
  in.int64(END_MS, hit.end_ms);
  in.opt_text(SPEAKER, hit.speaker);
  in.text(TEXT, text);
  if (in.error()) return std::unexpected(*in.error());
  hit.job_title = job_title(hit.source_path, source_name);
  hit.snippet = semantic_snippet(text);
  return hit;
}

// The hits within the band of the best, best first; none when the best (from 0, so a NaN never becomes
// it) is below the floor.
std::vector<SemanticJobHit> within_band(std::vector<SemanticJobHit> hits) {
  float best = 0.0f;
  for (const SemanticJobHit& hit : hits) best = hit.score > best ? hit.score : best;
  if (best < RELEVANCE_FLOOR) return {};
  const float threshold = best + (-RELEVANCE_BAND);
  std::erase_if(hits, [&](const SemanticJobHit& hit) { return !(hit.score >= threshold); });
  std::stable_sort(hits.begin(), hits.end(),
                   [](const SemanticJobHit& a, const SemanticJobHit& b) { return a.score > b.score; });
  return hits;
}

// A read transaction for the whole search unless the caller already runs one: every statement of the
// search, and the vectors in memory, then see one state of the database.
DbResult<std::optional<storage::Transaction>> read_snapshot(Database& db) {
  if (sqlite3_get_autocommit(db.handle()) == 0) return std::nullopt;
  ZTRY(transaction, storage::Transaction::begin(db));
  return std::optional<storage::Transaction>(std::move(transaction));
}

// The vectors of the application's one database, kept between searches.
struct SharedVectors {
  std::mutex mutex;
  VectorCache cache;
};

SharedVectors& shared_vectors() {
  static SharedVectors shared;
  return shared;
}

// The chunks of the filter's speaker, by job, in idx order.
constexpr std::string_view kSpeakerChunks =
    "SELECT job_id, idx FROM chunks WHERE speaker = ?1 ORDER BY job_id, idx";

// A job whose windows take part in the search.
struct JobRef {
  const std::string* id;
  const JobWindows* windows;
  // With a speaker filter: the idx of the job's chunks of that speaker, ascending; only they take part.
  const std::vector<int64_t>* chunks = nullptr;

  bool takes_part(int64_t idx) const {
    return chunks == nullptr || std::binary_search(chunks->begin(), chunks->end(), idx);
  }
};

// The jobs whose windows take part, in the order of their windows in memory.
struct TakingPart {
  std::vector<std::string> ids;
  std::unordered_map<std::string_view, std::vector<int64_t>> speaker_chunks;
  std::vector<JobRef> jobs;
};

// The jobs that pass the filter's conditions on the job, with a transcript.
DbResult<std::vector<std::string>> filtered_jobs(Database& db, const SearchFilter& filter) {
  ZTRY(stmt, db.prepare("SELECT j.id\n" + filtered_jobs_clause()));
  ZCHECK(bind_search_filter(stmt, filter));
  std::vector<std::string> ids;
  while (true) {
    ZTRY(row, stmt.step());
    if (!row) break;
    storage::RowReader in(stmt);
    in.text(0, ids.emplace_back());
    if (in.error()) ids.pop_back();  // an id that is not text joins no vector
  }
  return ids;
}

// The chunks of the speaker among the jobs, read from the index of chunks by speaker.
DbResult<void> read_speaker_chunks(Database& db, const std::string& speaker, TakingPart& part) {
  for (const std::string& id : part.ids) part.speaker_chunks.try_emplace(id);
  ZTRY(stmt, db.prepare(kSpeakerChunks));
  stmt.bind(1, speaker);
  // The rows come job by job: a job is looked up once, at its first row.
  std::string job;
  std::vector<int64_t>* chunks = nullptr;
  while (true) {
    ZTRY(row, stmt.step());
    if (!row) return {};
    if (stmt.column_type(0) != SQLITE_TEXT || stmt.column_type(1) != SQLITE_INTEGER) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), 0));
    std::string_view id(text, static_cast<size_t>(sqlite3_column_bytes(stmt.handle(), 0)));
    if (chunks == nullptr || id != job) {
      job.assign(id);
      auto found = part.speaker_chunks.find(id);
      chunks = found != part.speaker_chunks.end() ? &found->second : nullptr;
    }
    if (chunks != nullptr) chunks->push_back(stmt.get_int64(1));
  }
}

DbResult<TakingPart> taking_part(Database& db, const SearchFilter& filter, const VectorCache& cache) {
  TakingPart part;
  ZTRY(ids, filtered_jobs(db, filter));
  part.ids = std::move(ids);
  if (filter.speaker) ZCHECK(read_speaker_chunks(db, *filter.speaker, part));
  for (const std::string& id : part.ids) {
    const JobWindows* windows = cache.find(id);
    if (windows == nullptr || windows->count == 0) continue;
    JobRef job{&id, windows};
    if (filter.speaker) {
      const std::vector<int64_t>& chunks = part.speaker_chunks.at(id);
      if (chunks.empty()) continue;
      job.chunks = &chunks;
    }
    part.jobs.push_back(job);
  }
  std::sort(part.jobs.begin(), part.jobs.end(),
            [](const JobRef& a, const JobRef& b) { return a.windows->first < b.windows->first; });
  return part;
}

// A chunk and its score: the best of its windows.
struct ChunkScore {
  float score;
  uint32_t job;  // index into the JobRef list
  int64_t idx;
};

// The chunks of jobs[first..end) that take part and score at least `lowest`. A chunk scores as its best
// window; a later window replaces the one held only when it scores strictly higher. Each block is scored
// once: the jobs lie in the order of their windows.
void collect_chunks(const WindowBlocks& blocks, std::span<const JobRef> jobs, size_t first, size_t end,
                    std::span<const float> query, float lowest, std::vector<ChunkScore>& out) {
  std::array<float, WINDOW_BLOCK> scores;
  size_t scored = SIZE_MAX;  // the block whose scores are held
  const auto score_at = [&](size_t position) {
    if (position / WINDOW_BLOCK != scored) {
      scored = position / WINDOW_BLOCK;
      blocks.score_block(scored, query, scores);
    }
    return scores[position % WINDOW_BLOCK];
  };
  for (size_t j = first; j < end; ++j) {
    const JobRef& job = jobs[j];
    const size_t stop = job.windows->first + job.windows->count;
    for (size_t k = job.windows->first; k < stop;) {
      const int64_t idx = blocks.chunk_idx(k);
      float best = score_at(k);
      for (++k; k < stop && blocks.chunk_idx(k) == idx; ++k) {
        const float score = score_at(k);
        if (!(best >= score)) best = score;
      }
      if (best >= lowest && job.takes_part(idx)) out.push_back({best, static_cast<uint32_t>(j), idx});
    }
  }
}

// Connections that read the vectors into memory at once.
constexpr unsigned kMaxLoadThreads = 4;

// Below this many windows one thread scores them all.
constexpr size_t kParallelWindows = 1 << 16;
constexpr unsigned kMaxScoringThreads = 8;

// Every chunk of the jobs that takes part and scores at least `lowest`, scored on up to 8 threads.
std::vector<ChunkScore> score_chunks(const WindowBlocks& blocks, std::span<const JobRef> jobs,
                                     std::span<const float> query, float lowest) {
  size_t windows = 0;
  for (const JobRef& job : jobs) windows += job.windows->count;
  const unsigned threads =
      windows < kParallelWindows ? 1u : std::clamp(platform::cpu_count(), 1u, kMaxScoringThreads);
  std::vector<std::vector<ChunkScore>> parts(threads);
  {
    std::vector<std::jthread> workers;
    size_t first = 0;
    size_t taken = 0;
    for (unsigned t = 0; t < threads; ++t) {
      // Jobs up to about (t + 1) / threads of the windows.
      const size_t goal = windows * (t + 1) / threads;
      size_t end = first;
      while (end < jobs.size() && (t + 1 == threads || taken < goal)) taken += jobs[end++].windows->count;
      if (t + 1 == threads) {
        collect_chunks(blocks, jobs, first, end, query, lowest, parts[t]);
      } else {
        workers.emplace_back(
            [&, t, first, end] { collect_chunks(blocks, jobs, first, end, query, lowest, parts[t]); });
      }
      first = end;
    }
  }
  std::vector<ChunkScore> all = std::move(parts.front());
  for (size_t t = 1; t < parts.size(); ++t) all.insert(all.end(), parts[t].begin(), parts[t].end());
  return all;
}

// The archive statement's hit columns for a list of chunks (?9: a JSON array of [job id, idx]), with the
// chunk's place in the list as the last column; the filter's conditions ?2 to ?8 as in the statement.
enum { BATCH_PLACE = VECTOR };
const std::string& batch_statement() {
  static const std::string sql = fmt::format(
      "SELECT c.job_id, j.source_path, j.recorded_at, j.created_at, j.duration_ms,\n"
      "                c.idx, c.start_ms, c.end_ms, c.speaker, c.text, k.key, j.source_name\n"
      "         FROM json_each(?9) k\n"
      "         JOIN chunks c ON c.job_id = k.value ->> 0 AND c.idx = k.value ->> 1\n"
      "{}"
      "         WHERE 1\n"
      "{}",
      SEARCH_FILTER_JOINS, search_filter_conditions());
  return sql;
}

// The hits of a batch of chunks that the statement keeps, by place in the batch. A row that cannot be
// read is logged and skipped; a failed step is logged and leaves `complete` false.
struct Confirmed {
  std::vector<std::optional<SearchHit>> hits;
  bool complete = true;
};

DbResult<Confirmed> confirm(Statement& stmt, const SearchFilter& filter, std::span<const JobRef> jobs,
                            std::span<const ChunkScore> batch) {
  Json keys = Json::array();
  for (const ChunkScore& chunk : batch) keys.push_back(Json::array({*jobs[chunk.job].id, chunk.idx}));
  stmt.reset();
  ZCHECK(bind_search_filter(stmt, filter));
  stmt.bind(9, keys.dump(-1, ' ', false, Json::error_handler_t::replace));
  Confirmed out;
  out.hits.resize(batch.size());
  while (true) {
    auto row = stmt.step();
    if (!row) {
      log().warn("cannot read vector hit: {}", storage::db_error_text(row.error()));
      out.complete = false;
      return out;
    }
    if (!*row) return out;
    const int64_t place = stmt.get_int64(BATCH_PLACE);
    if (place < 0 || static_cast<size_t>(place) >= batch.size()) continue;
    auto hit = read_hit(stmt);
    if (!hit) {
      log().warn("cannot read vector hit: {}", storage::db_error_text(hit.error()));
      continue;
    }
    out.hits[static_cast<size_t>(place)] = std::move(*hit);
  }
}

// The chunks the statement keeps, best first. The candidates are taken from the best down a band's width
// at a time, each batch confirmed by one statement (the filter, the chunk's row, readable columns); the
// first chunk confirmed is the best, and the walk ends below its band, so mostly one batch is read.
DbResult<std::vector<SearchHit>> confirmed_band(Database& db, const SearchFilter& filter,
                                                std::span<const JobRef> jobs,
                                                std::vector<ChunkScore> candidates) {
  ZTRY(stmt, db.prepare(batch_statement()));
  const auto lower = [](const ChunkScore& a, const ChunkScore& b) { return a.score < b.score; };
  std::make_heap(candidates.begin(), candidates.end(), lower);
  std::vector<SearchHit> kept;
  std::optional<float> threshold;
  std::vector<ChunkScore> batch;
  while (!candidates.empty()) {
    const float top = candidates.front().score;
    if (threshold && !(top >= *threshold)) break;
    // Once a chunk is kept its band is the threshold; before, every chunk within a band of the best left
    // may be the best kept.
    const float floor = threshold ? *threshold : top + (-RELEVANCE_BAND);
    batch.clear();
    while (!candidates.empty() && candidates.front().score >= floor) {
      std::pop_heap(candidates.begin(), candidates.end(), lower);
      batch.push_back(candidates.back());
      candidates.pop_back();
    }
    ZTRY(confirmed, confirm(stmt, filter, jobs, batch));
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!confirmed.hits[i]) continue;
      if (!threshold) {
        if (batch[i].score < RELEVANCE_FLOOR) return kept;
        threshold = batch[i].score + (-RELEVANCE_BAND);
      }
      confirmed.hits[i]->score = static_cast<double>(batch[i].score);
      kept.push_back(std::move(*confirmed.hits[i]));
    }
    if (!confirmed.complete) break;
  }
  return kept;
}

}  // namespace

const std::string& semantic_statement() {
  static const std::string sql = fmt::format(
      "SELECT c.job_id, j.source_path, j.recorded_at, j.created_at, j.duration_ms,\n"
      "                c.idx, c.start_ms, c.end_ms, c.speaker, c.text, v.vector, j.source_name\n"
      "         FROM chunk_vectors v\n"
      "         JOIN chunks c ON c.job_id = v.job_id AND c.idx = v.chunk_idx\n"
      "{}"
      "         WHERE v.model = ?1\n"
      "{}",
      SEARCH_FILTER_JOINS, search_filter_conditions());
  return sql;
}

DbResult<SearchResults> semantic_search(Database& db, std::string_view model_id, std::span<const float> query,
                                        const SearchFilter& filter) {
  ZTRY(snapshot, read_snapshot(db));
  SearchResults results;
  ZTRY(counts, index_counts(db));
  results.counts = counts;
  if (query.empty()) return results;
  const SearchCaps caps = search_caps(filter.show_all);

  SharedVectors& vectors = shared_vectors();
  std::lock_guard lock(vectors.mutex);
  ZCHECK(vectors.cache.refresh(db, model_id, query.size()));
  ZTRY(part, taking_part(db, filter, vectors.cache));
  // Only a chunk at or above the lowest possible threshold (the floor's band) can be kept.
  const float lowest = RELEVANCE_FLOOR + (-RELEVANCE_BAND);
  ZTRY(kept,
       confirmed_band(db, filter, part.jobs, score_chunks(vectors.cache.blocks(), part.jobs, query, lowest)));
  results.total = kept.size();

  std::unordered_map<std::string, size_t> per_job;  // owns its keys: the hits move out below
  for (SearchHit& hit : kept) {
    size_t& count = per_job[hit.job_id];
    if (count >= caps.per_job) continue;
    ++count;
    results.hits.push_back(std::move(hit));
    if (results.hits.size() >= caps.total) break;
  }
  return results;
}

void preload_vectors(const std::filesystem::path& db_file, std::string_view model_id, size_t dims) {
  SharedVectors& vectors = shared_vectors();
  std::lock_guard lock(vectors.mutex);
  if (auto loaded = vectors.cache.refresh(db_file, model_id, dims,
                                          std::clamp(platform::cpu_count(), 1u, kMaxLoadThreads));
      !loaded)
    log().warn("vectors not preloaded: {}", storage::db_error_text(loaded.error()));
}

void release_vectors() {
  SharedVectors& vectors = shared_vectors();
  std::lock_guard lock(vectors.mutex);
  vectors.cache = VectorCache();
}

size_t vectors_in_memory() {
  SharedVectors& vectors = shared_vectors();
  std::lock_guard lock(vectors.mutex);
  return vectors.cache.windows();
}

DbResult<std::vector<SemanticJobHit>> semantic_search_in_job(Database& db, std::string_view job_id,
                                                             std::string_view model_id,
                                                             std::span<const float> query) {
  if (query.empty()) return std::vector<SemanticJobHit>{};
  ZTRY(stmt, db.prepare(kInJobStatement));
  for (auto [index, value] : {std::pair{1, job_id}, {2, model_id}}) {
    if (auto bound = storage::bind_checked(stmt, index, std::optional<std::string>(value)); !bound)
      return std::unexpected(bound.error());
  }
  std::unordered_map<int64_t, SemanticJobHit> chunks;
  while (true) {
    auto row = stmt.step();
    if (!row) {
      log().warn("cannot read job vector: {}", storage::db_error_text(row.error()));
      break;
    }
    if (!*row) break;
    SemanticJobHit hit;
    int64_t idx = 0;
    storage::RowReader in(stmt);
    in.int64(0, idx);
    in.int64(1, hit.start_ms);
    in.int64(2, hit.end_ms);
    in.text(3, hit.text);
    auto bytes =
        in.error() ? DbResult<std::span<const uint8_t>>(std::unexpected(*in.error())) : vector_bytes(stmt, 4);
    if (!bytes) {
      log().warn("cannot read job vector: {}", storage::db_error_text(bytes.error()));
      continue;
    }
    const std::optional<float> score = score_of(*bytes, query);
    if (!score) continue;
    auto found = chunks.find(idx);
    if (found != chunks.end() && found->second.score >= *score) continue;
    hit.score = *score;
    chunks.insert_or_assign(idx, std::move(hit));
  }
  std::vector<SemanticJobHit> hits;
  hits.reserve(chunks.size());
  for (auto& [idx, hit] : chunks) hits.push_back(std::move(hit));
  hits = within_band(std::move(hits));
  if (hits.size() > IN_JOB_SEMANTIC_LIMIT) hits.resize(IN_JOB_SEMANTIC_LIMIT);
  return hits;
}

}  // namespace zaltrin::search
