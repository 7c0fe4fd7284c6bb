#include "search/semantic_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "storage/row_reader.h"
#include "util/log.h"
#include "util/unicode_text.h"

namespace zaltrin::search {
namespace {

using storage::Database;
using storage::DbError;
using storage::DbResult;
using storage::Statement;
using util::Json;

constexpr std::string_view ELLIPSIS = "\u2026";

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
  VECTOR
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
std::optional<float> score_of(std::span<const uint8_t> bytes, std::span<const float> query,
                              std::vector<float>& buffer) {
  const size_t count = bytes.size() / 4;
  if (count == 0 || count != query.size()) return std::nullopt;
  buffer.resize(count);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(buffer.data(), bytes.data(), count * 4);
  } else {
    buffer = decode_vector(bytes);
  }
  return window_score(query, buffer);
}

// The chunk's best window so far.
struct Candidate {
  float score = 0;
  SearchHit hit;
};

struct ChunkKey {
  std::string job_id;
  int64_t idx = 0;
  bool operator==(const ChunkKey&) const = default;
};

struct ChunkKeyHash {
  size_t operator()(const ChunkKey& key) const {
    return std::hash<std::string>()(key.job_id) ^ (std::hash<int64_t>()(key.idx) * 0x9e3779b97f4a7c15ULL);
  }
};

// The hit fields of an archive row, read strictly.
DbResult<SearchHit> read_hit(const Statement& row) {
  SearchHit hit;
  std::string text;
  storage::RowReader in(row);
  in.text(JOB_ID, hit.job_id);
  in.text(SOURCE_PATH, hit.source_path);
  in.opt_int64(RECORDED_AT, hit.recorded_at);
  in.int64(CREATED_AT, hit.created_at);
  in.opt_int64(DURATION_MS, hit.duration_ms);
  in.int64(START_MS, hit.start_ms);
  in.int64(END_MS, hit.end_ms);
  in.opt_text(SPEAKER, hit.speaker);
  in.text(TEXT, text);
  if (in.error()) return std::unexpected(*in.error());
  hit.job_title = job_title(hit.source_path);
  hit.snippet = semantic_snippet(text);
  return hit;
}

// The chunk key of a row (job id and idx), read strictly.
DbResult<ChunkKey> read_key(const Statement& row, int job_col, int idx_col) {
  ChunkKey key;
  storage::RowReader in(row);
  if (job_col >= 0) in.text(job_col, key.job_id);
  in.int64(idx_col, key.idx);
  if (in.error()) return std::unexpected(*in.error());
  return key;
}

// The largest score, from 0 (a NaN never becomes the best).
template <class T, class Score>
float best_score(const std::vector<T>& items, Score score) {
  float best = 0.0f;
  for (const T& item : items) {
    if (score(item) > best) best = score(item);
  }
  return best;
}

// The items within the band of the best, best first; none when the best is below the floor.
template <class T, class Score>
std::vector<T> within_band(std::vector<T> items, Score score) {
  const float best = best_score(items, score);
  if (best < RELEVANCE_FLOOR) return {};
  const float threshold = best + (-RELEVANCE_BAND);
  std::erase_if(items, [&](const T& item) { return !(score(item) >= threshold); });
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return score(a) > score(b); });
  return items;
}

DbResult<void> bind_archive(Statement& stmt, std::string_view model_id, const SearchFilter& filter) {
  if (auto bound = storage::bind_checked(stmt, 1, std::optional<std::string>(model_id)); !bound) return bound;
  return bind_search_filter(stmt, filter);
}

// Every window of the archive statement, the best per chunk kept. A failed step ends the scan.
std::vector<Candidate> scan_archive(Statement& stmt, std::span<const float> query) {
  std::unordered_map<ChunkKey, Candidate, ChunkKeyHash> chunks;
  std::vector<float> buffer;
  while (true) {
    auto row = stmt.step();
    if (!row) {
      log().warn("cannot read vector hit: {}", storage::db_error_text(row.error()));
      break;
    }
    if (!*row) break;
    auto key = read_key(stmt, JOB_ID, IDX);
    auto bytes =
        key ? vector_bytes(stmt, VECTOR) : DbResult<std::span<const uint8_t>>(std::unexpected(key.error()));
    if (!bytes) {
      log().warn("cannot read vector hit: {}", storage::db_error_text(bytes.error()));
      continue;
    }
    const std::optional<float> score = score_of(*bytes, query, buffer);
    if (!score) continue;
    auto found = chunks.find(*key);
    if (found != chunks.end() && found->second.score >= *score) continue;
    auto hit = read_hit(stmt);
    if (!hit) {
      log().warn("cannot read vector hit: {}", storage::db_error_text(hit.error()));
      continue;
    }
    hit->score = static_cast<double>(*score);
    if (found != chunks.end()) {
      found->second = {*score, std::move(*hit)};
    } else {
      chunks.emplace(std::move(*key), Candidate{*score, std::move(*hit)});
    }
  }
  std::vector<Candidate> out;
  out.reserve(chunks.size());
  for (auto& [key, candidate] : chunks) out.push_back(std::move(candidate));
  return out;
}

}  // namespace

const std::string& semantic_statement() {
  static const std::string sql = fmt::format(
      "SELECT c.job_id, j.source_path, j.recorded_at, j.created_at, j.duration_ms,\n"
      "                c.idx, c.start_ms, c.end_ms, c.speaker, c.text, v.vector\n"
      "         FROM chunk_vectors v\n"
      "         JOIN chunks c ON c.job_id = v.job_id AND c.idx = v.chunk_idx\n"
      "{}"
      "         WHERE v.model = ?1\n"
      "{}",
      SEARCH_FILTER_JOINS, search_filter_conditions());
  return sql;
}

float window_score(std::span<const float> query, std::span<const float> window) {
  float sum = 0.0f;
  const size_t n = std::min(query.size(), window.size());
  for (size_t i = 0; i < n; ++i) sum += query[i] * window[i];
  return sum;
}

std::vector<float> decode_vector(std::span<const uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<uint32_t>(bytes[4 * i + b]) << (8 * b);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::string semantic_snippet(std::string_view text) {
  const std::string_view head = util::first_chars(text, SEMANTIC_SNIPPET_CHARS);
  std::string out(head);
  if (head.size() < text.size()) out.append(ELLIPSIS);
  return out;
}

Json semantic_job_hit_to_json(const SemanticJobHit& hit) {
  Json out = Json::object();
  out["startMs"] = hit.start_ms;
  out["endMs"] = hit.end_ms;
  out["text"] = hit.text;
  if (std::isfinite(hit.score)) {
    // The shortest decimal of the f32, held as the double it reads as (whose shortest form it is).
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, hit.score);
    double value = hit.score;
    std::from_chars(buffer, end, value);
    out["score"] = value;
  } else {
    out["score"] = nullptr;
  }
  return out;
}

Json semantic_job_hits_to_json(const std::vector<SemanticJobHit>& hits) {
  Json out = Json::array();
  for (const SemanticJobHit& hit : hits) out.push_back(semantic_job_hit_to_json(hit));
  return out;
}

DbResult<SearchResults> semantic_search(Database& db, std::string_view model_id, std::span<const float> query,
                                        const SearchFilter& filter) {
  SearchResults results;
  auto counts = index_counts(db);
  if (!counts) return std::unexpected(counts.error());
  results.counts = *counts;
  if (query.empty()) return results;
  const SearchCaps caps = search_caps(filter.show_all);

  auto stmt = db.prepare(semantic_statement());
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = bind_archive(*stmt, model_id, filter); !bound) return std::unexpected(bound.error());
  const auto score = [](const Candidate& c) { return c.score; };
  std::vector<Candidate> kept = within_band(scan_archive(*stmt, query), score);
  results.total = kept.size();

  std::unordered_map<std::string, size_t> per_job;  // owns its keys: the hits move out below
  for (Candidate& candidate : kept) {
    size_t& count = per_job[candidate.hit.job_id];
    if (count >= caps.per_job) continue;
    ++count;
    results.hits.push_back(std::move(candidate.hit));
    if (results.hits.size() >= caps.total) break;
  }
  return results;
}

DbResult<std::vector<SemanticJobHit>> semantic_search_in_job(Database& db, std::string_view job_id,
                                                             std::string_view model_id,
                                                             std::span<const float> query) {
  if (query.empty()) return std::vector<SemanticJobHit>{};
  auto stmt = db.prepare(kInJobStatement);
  if (!stmt) return std::unexpected(stmt.error());
  for (auto [index, value] : {std::pair{1, job_id}, {2, model_id}}) {
    if (auto bound = storage::bind_checked(*stmt, index, std::optional<std::string>(value)); !bound)
      return std::unexpected(bound.error());
  }
  std::unordered_map<int64_t, SemanticJobHit> chunks;
  std::vector<float> buffer;
  while (true) {
    auto row = stmt->step();
    if (!row) {
      log().warn("cannot read job vector: {}", storage::db_error_text(row.error()));
      break;
    }
    if (!*row) break;
    SemanticJobHit hit;
    int64_t idx = 0;
    storage::RowReader in(*stmt);
    in.int64(0, idx);
    in.int64(1, hit.start_ms);
    in.int64(2, hit.end_ms);
    in.text(3, hit.text);
    auto bytes = in.error() ? DbResult<std::span<const uint8_t>>(std::unexpected(*in.error()))
                            : vector_bytes(*stmt, 4);
    if (!bytes) {
      log().warn("cannot read job vector: {}", storage::db_error_text(bytes.error()));
      continue;
    }
    const std::optional<float> score = score_of(*bytes, query, buffer);
    if (!score) continue;
    auto found = chunks.find(idx);
    if (found != chunks.end() && found->second.score >= *score) continue;
    hit.score = *score;
    chunks.insert_or_assign(idx, std::move(hit));
  }
  std::vector<SemanticJobHit> hits;
  hits.reserve(chunks.size());
  for (auto& [idx, hit] : chunks) hits.push_back(std::move(hit));
  hits = within_band(std::move(hits), [](const SemanticJobHit& hit) { return hit.score; });
  if (hits.size() > IN_JOB_SEMANTIC_LIMIT) hits.resize(IN_JOB_SEMANTIC_LIMIT);
  return hits;
}

}  // namespace zaltrin::search
