// Built with -ffp-contract=off (see CMakeLists.txt): a fused multiply-add would round differently from
// window_score.
#include "search/vector_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "search/index.h"
#include "storage/row_reader.h"
#include "util/log.h"
#include "util/try.h"

namespace zaltrin::search {
namespace {

using storage::Database;
using storage::DbResult;
using storage::Statement;

constexpr std::string_view kStamps = "SELECT job_id, stamp FROM vector_stamps WHERE model = ?1";
// Both give the same columns: job_id, chunk_idx, window_idx, vector.
constexpr std::string_view kAllVectors =
    "SELECT job_id, chunk_idx, window_idx, vector FROM chunk_vectors WHERE model = ?1";
constexpr std::string_view kJobVectors =
    "SELECT job_id, chunk_idx, window_idx, vector FROM chunk_vectors WHERE model = ?1 AND job_id = ?2"
    " ORDER BY chunk_idx, window_idx";
enum Col { JOB_ID, CHUNK_IDX, WINDOW_IDX, VECTOR };
// The rows per recording, read before everything is read at once, so that each recording's memory is
// taken once.
constexpr std::string_view kRowCounts =
    "SELECT job_id, COUNT(*) FROM chunk_vectors WHERE model = ?1 GROUP BY job_id";

// Reading everything at once is the faster road once this share of the recordings is to be read.
constexpr size_t kAllAtOnceShare = 4;  // a quarter

// WINDOW_BLOCK floats, one per window of a block; arithmetic on it is lane by lane.
using Lanes = float __attribute__((vector_size(WINDOW_BLOCK * sizeof(float))));

spdlog::logger& log() {
  return util::logger(SEARCH_LOG_TARGET);
}

// A recording's windows while they are read, with the window idx of each to check their order.
struct Loading {
  JobWindows job;
  std::vector<int64_t> window_idx;
  bool ordered = true;
};

// Appends one window to the job's blocks.
void append_window(JobWindows& job, int64_t chunk_idx, const uint8_t* vector, size_t dims) {
  const size_t k = job.size();
  const size_t lane = k % WINDOW_BLOCK;
  if (lane == 0) job.blocks.resize(job.blocks.size() + dims * WINDOW_BLOCK, 0.0f);
  float* block = job.blocks.data() + (k / WINDOW_BLOCK) * dims * WINDOW_BLOCK;
  for (size_t d = 0; d < dims; ++d) std::memcpy(&block[d * WINDOW_BLOCK + lane], vector + 4 * d, 4);
  job.chunk_idx.push_back(chunk_idx);
}

// Adds the row's window when it can take part in a search: a chunk idx that can join a chunk and a blob
// of exactly dims floats. A vector that is not a blob is logged. The window idx only orders the windows.
void add_row(const Statement& row, Loading& into, size_t dims) {
  if (row.column_type(CHUNK_IDX) != SQLITE_INTEGER) return;
  if (row.column_type(VECTOR) != SQLITE_BLOB) {
    log().warn("cannot read vector hit: {}", storage::db_error_text(storage::column_type_error(row, VECTOR)));
    return;
  }
  if (static_cast<size_t>(sqlite3_column_bytes(row.handle(), VECTOR)) / 4 != dims) return;
  const int64_t chunk = row.get_int64(CHUNK_IDX);
  const int64_t window = row.get_int64(WINDOW_IDX);  // any storage class
  if (!into.job.chunk_idx.empty()) {
    const auto last = std::pair(into.job.chunk_idx.back(), into.window_idx.back());
    if (!(last < std::pair(chunk, window))) into.ordered = false;
  }
  append_window(into.job, chunk, static_cast<const uint8_t*>(sqlite3_column_blob(row.handle(), VECTOR)),
                dims);
  into.window_idx.push_back(window);
}

// The windows in (chunk_idx, window_idx) order, stamped.
JobWindows finish(Loading loading, int64_t stamp, size_t dims) {
  JobWindows job;
  if (loading.ordered) {
    job = std::move(loading.job);
  } else {
    const JobWindows& read = loading.job;
    std::vector<size_t> order(read.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return std::pair(read.chunk_idx[a], loading.window_idx[a]) <
             std::pair(read.chunk_idx[b], loading.window_idx[b]);
    });
    std::vector<uint8_t> vector(dims * 4);
    for (size_t k : order) {
      const float* block = read.blocks.data() + (k / WINDOW_BLOCK) * dims * WINDOW_BLOCK;
      for (size_t d = 0; d < dims; ++d)
        std::memcpy(&vector[4 * d], &block[d * WINDOW_BLOCK + k % WINDOW_BLOCK], 4);
      append_window(job, read.chunk_idx[k], vector.data(), dims);
    }
  }
  job.blocks.shrink_to_fit();
  job.chunk_idx.shrink_to_fit();
  job.stamp = stamp;
  return job;
}

// The stamp of every recording with vectors of the model.
DbResult<std::unordered_map<std::string, int64_t>> read_stamps(Database& db, const std::string& model) {
  ZTRY(stmt, db.prepare(kStamps));
  stmt.bind(1, model);
  std::unordered_map<std::string, int64_t> stamps;
  while (true) {
    ZTRY(row, stmt.step());
    if (!row) return stamps;
    std::string job_id;
    int64_t stamp = 0;
    storage::RowReader in(stmt);
    in.text(0, job_id);
    in.int64(1, stamp);
    if (in.error()) continue;  // a job id that is not text joins no chunk
    stamps.emplace(std::move(job_id), stamp);
  }
}

using StaleJobs = std::unordered_map<std::string, Loading>;

// Reserves each stale recording's memory at once from its row count.
DbResult<void> reserve_rows(Database& db, const std::string& model, size_t dims, StaleJobs& stale) {
  ZTRY(stmt, db.prepare(kRowCounts));
  stmt.bind(1, model);
  while (true) {
    ZTRY(row, stmt.step());
    if (!row) return {};
    auto found = stmt.column_type(0) == SQLITE_TEXT ? stale.find(stmt.get_text(0)) : stale.end();
    if (found == stale.end()) continue;
    const auto rows = static_cast<size_t>(std::max<int64_t>(stmt.get_int64(1), 0));
    Loading& loading = found->second;
    loading.job.blocks.reserve((rows + WINDOW_BLOCK - 1) / WINDOW_BLOCK * WINDOW_BLOCK * dims);
    loading.job.chunk_idx.reserve(rows);
    loading.window_idx.reserve(rows);
  }
}

// Reads the stale recordings in one pass over the model's vectors.
DbResult<void> read_all_at_once(Database& db, const std::string& model, size_t dims, StaleJobs& stale) {
  ZCHECK(reserve_rows(db, model, dims, stale));
  ZTRY(stmt, db.prepare(kAllVectors));
  stmt.bind(1, model);
  // The rows of one recording mostly come one after another: it is looked up once per run of rows.
  std::optional<std::string> last_id;
  Loading* last = nullptr;
  while (true) {
    ZTRY(row, stmt.step());
    if (!row) return {};
    if (stmt.column_type(JOB_ID) != SQLITE_TEXT) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), JOB_ID));
    const std::string_view job_id(text, static_cast<size_t>(sqlite3_column_bytes(stmt.handle(), JOB_ID)));
    if (last_id != job_id) {
      last_id = job_id;
      auto found = stale.find(*last_id);
      last = found == stale.end() ? nullptr : &found->second;
    }
    if (last != nullptr) add_row(stmt, *last, dims);
  }
}

// Reads the stale recordings one query each.
DbResult<void> read_one_by_one(Database& db, const std::string& model, size_t dims, StaleJobs& stale) {
  ZTRY(stmt, db.prepare(kJobVectors));
  for (auto& [job_id, loading] : stale) {
    stmt.reset();
    stmt.bind(1, model).bind(2, job_id);
    while (true) {
      ZTRY(row, stmt.step());
      if (!row) break;
      add_row(stmt, loading, dims);
    }
  }
  return {};
}

}  // namespace

void score_windows(const JobWindows& job, std::span<const float> query, std::span<float> out) {
  const size_t dims = query.size();
  for (size_t first = 0; first < job.size(); first += WINDOW_BLOCK) {
    const float* block = job.blocks.data() + (first / WINDOW_BLOCK) * dims * WINDOW_BLOCK;
    Lanes sum = {};
    for (size_t d = 0; d < dims; ++d) {
      Lanes window;
      std::memcpy(&window, block + d * WINDOW_BLOCK, sizeof window);
      sum += query[d] * window;
    }
    const size_t lanes = std::min(WINDOW_BLOCK, job.size() - first);
    for (size_t lane = 0; lane < lanes; ++lane) out[first + lane] = sum[lane];
  }
}

DbResult<void> VectorCache::refresh(Database& db, std::string_view model, size_t dims) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  // A database without a file (in memory, temporary) is read afresh every time.
  if (file == nullptr || *file == '\0' || file != file_ || model != model_ || dims != dims_) {
    jobs_.clear();
    file_ = file != nullptr ? file : "";
    model_ = model;
    dims_ = dims;
  }
  auto done = refresh_stamps(db);
  if (!done) jobs_.clear();
  return done;
}

DbResult<void> VectorCache::refresh_stamps(Database& db) {
  ZTRY(current, read_stamps(db, model_));
  std::erase_if(jobs_, [&](const auto& entry) {
    auto found = current.find(entry.first);
    return found == current.end() || found->second != entry.second.stamp;
  });
  StaleJobs stale;
  for (const auto& [job_id, stamp] : current) {
    if (!jobs_.contains(job_id)) stale.try_emplace(job_id);
  }
  if (stale.empty()) return {};
  if (stale.size() > 1 && stale.size() * kAllAtOnceShare >= current.size()) {
    ZCHECK(read_all_at_once(db, model_, dims_, stale));
  } else {
    ZCHECK(read_one_by_one(db, model_, dims_, stale));
  }
  for (auto& [job_id, loading] : stale)
    jobs_.emplace(job_id, finish(std::move(loading), current[job_id], dims_));
  return {};
}

const JobWindows* VectorCache::find(const std::string& job_id) const {
  auto found = jobs_.find(job_id);
  return found == jobs_.end() ? nullptr : &found->second;
}

size_t VectorCache::windows() const {
  size_t count = 0;
  for (const auto& [job_id, job] : jobs_) count += job.size();
  return count;
}

}  // namespace zaltrin::search
