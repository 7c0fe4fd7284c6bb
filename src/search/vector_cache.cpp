// Built with -ffp-contract=off (see CMakeLists.txt): a fused multiply-add would round differently from
// window_score.
#include "search/vector_cache.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "search/index.h"
#include "storage/db/row_reader.h"
#include "util/log.h"
#include "util/try.h"

namespace zaltrin::search {
namespace {

using storage::Database;
using storage::DbError;
using storage::DbResult;
using storage::Statement;

static_assert(std::endian::native == std::endian::little, "stored vectors are little-endian f32");

constexpr std::string_view kStamps = "SELECT job_id, stamp FROM vector_stamps WHERE model = ?1";
constexpr std::string_view kDeleteStamps = "DELETE FROM vector_stamps WHERE model = ?1";
constexpr std::string_view kDeleteVectors = "DELETE FROM chunk_vectors WHERE model = ?1";
constexpr std::string_view kStampDeleteTrigger =
    "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'chunk_vectors_stamp_ad'";
constexpr std::string_view kJobVectors =
    "SELECT job_id, chunk_idx, window_idx, vector FROM chunk_vectors WHERE model = ?1 AND job_id = ?2"
    " ORDER BY chunk_idx, window_idx";
enum Col { JOB_ID, CHUNK_IDX, WINDOW_IDX, VECTOR };

// Blocks per slab: a slab of 384-float windows is 3 MiB, its pages resident only once written.
constexpr size_t SLAB_BLOCKS = 64;
constexpr size_t SLAB_WINDOWS = SLAB_BLOCKS * WINDOW_BLOCK;
// The page cache of a loading connection, in KiB: it reads each page once.
constexpr int kLoadPageCacheKib = 512;
// A loading thread is worth starting for about this many recordings.
constexpr size_t kJobsPerLoadThread = 16;

// WINDOW_BLOCK floats, one per window of a block; arithmetic on it is lane by lane.
using Lanes = float __attribute__((vector_size(WINDOW_BLOCK * sizeof(float))));

spdlog::logger& log() {
  return util::logger(SEARCH_LOG_TARGET);
}

// One recording's windows as read, window after window.
struct Staged {
  std::vector<int64_t> chunk_idx;
  std::vector<float> values;

  void clear() {
    chunk_idx.clear();
    values.clear();
  }
};

// Adds the row's window when it can take part in a search: a chunk idx that can join a chunk and a blob
// of exactly dims floats. A vector that is not a blob is logged.
void add_row(const Statement& row, Staged& into, size_t dims) {
  if (row.column_type(CHUNK_IDX) != SQLITE_INTEGER) return;
  if (row.column_type(VECTOR) != SQLITE_BLOB) {
    log().warn("cannot read vector hit: {}", storage::db_error_text(storage::column_type_error(row, VECTOR)));
    return;
  }
  if (static_cast<size_t>(sqlite3_column_bytes(row.handle(), VECTOR)) / 4 != dims) return;
  into.chunk_idx.push_back(row.get_int64(CHUNK_IDX));
  const size_t at = into.values.size();
  into.values.resize(at + dims);
  std::memcpy(&into.values[at], sqlite3_column_blob(row.handle(), VECTOR), dims * 4);
}

// The windows of one recording, in (chunk_idx, window_idx) order.
DbResult<void> read_job(Statement& stmt, const std::string& model, const std::string& job_id, size_t dims,
                        Staged& into) {
  into.clear();
  stmt.reset();
  stmt.bind(1, model).bind(2, job_id);
  while (true) {
    ZTRY(row, stmt.step());
    if (!row) return {};
    add_row(stmt, into, dims);
  }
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

// A recording read by a loading thread: its place in the list of those to read, and its windows.
struct Loaded {
  size_t stale;
  size_t first;
  size_t count;
};

}  // namespace

// ---- WindowBlocks ---------------------------------------------------------------------------------

WindowBlocks::WindowBlocks(WindowBlocks&& other) noexcept
    : dims_(other.dims_), slabs_(std::move(other.slabs_)), end_(std::exchange(other.end_, 0)) {}

WindowBlocks& WindowBlocks::operator=(WindowBlocks&& other) noexcept {
  dims_ = other.dims_;
  slabs_ = std::move(other.slabs_);
  end_ = std::exchange(other.end_, 0);
  return *this;
}

const float* WindowBlocks::block_lanes(size_t block) const {
  return slabs_[block / SLAB_BLOCKS].lanes.get() + (block % SLAB_BLOCKS) * dims_ * WINDOW_BLOCK;
}

float* WindowBlocks::block_lanes(size_t block) {
  return slabs_[block / SLAB_BLOCKS].lanes.get() + (block % SLAB_BLOCKS) * dims_ * WINDOW_BLOCK;
}

size_t WindowBlocks::append(std::span<const int64_t> chunk_idx, std::span<const float> values) {
  const size_t count = chunk_idx.size();
  size_t first = 0;
  // The arrays of the slabs of the positions taken, reached without the lock: they never move once
  // made, while the list of slabs may grow in another thread.
  struct Target {
    float* lanes;
    int64_t* chunk_idx;
  };
  std::vector<Target> targets;
  {
    std::lock_guard lock(growing_);
    first = end_;
    if (count == 0) return first;
    end_ += count;
    while (slabs_.size() * SLAB_WINDOWS < end_) {
      // Not zeroed: a page is only made resident by the windows written to it.
      slabs_.push_back({std::unique_ptr<float[]>(new float[SLAB_BLOCKS * WINDOW_BLOCK * dims_]),
                        std::unique_ptr<int64_t[]>(new int64_t[SLAB_WINDOWS])});
    }
    for (size_t slab = first / SLAB_WINDOWS; slab <= (end_ - 1) / SLAB_WINDOWS; ++slab)
      targets.push_back({slabs_[slab].lanes.get(), slabs_[slab].chunk_idx.get()});
  }
  // Block by block, dimension by dimension: each dimension's lanes are written side by side.
  for (size_t k = 0; k < count;) {
    const size_t position = first + k;
    const Target& slab = targets[position / SLAB_WINDOWS - first / SLAB_WINDOWS];
    const size_t in_slab = position % SLAB_WINDOWS;
    const size_t lane = in_slab % WINDOW_BLOCK;
    const size_t lanes = std::min(WINDOW_BLOCK - lane, count - k);
    float* block = slab.lanes + (in_slab / WINDOW_BLOCK) * dims_ * WINDOW_BLOCK + lane;
    const float* windows = &values[k * dims_];
    for (size_t d = 0; d < dims_; ++d) {
      for (size_t w = 0; w < lanes; ++w) block[d * WINDOW_BLOCK + w] = windows[w * dims_ + d];
    }
    std::copy_n(&chunk_idx[k], lanes, &slab.chunk_idx[in_slab]);
    k += lanes;
  }
  return first;
}

void WindowBlocks::move(size_t from, size_t to) {
  const float* source = block_lanes(from / WINDOW_BLOCK);
  float* target = block_lanes(to / WINDOW_BLOCK);
  for (size_t d = 0; d < dims_; ++d) {
    target[d * WINDOW_BLOCK + to % WINDOW_BLOCK] = source[d * WINDOW_BLOCK + from % WINDOW_BLOCK];
  }
  slabs_[to / SLAB_WINDOWS].chunk_idx[to % SLAB_WINDOWS] = chunk_idx(from);
}

void WindowBlocks::truncate(size_t end) {
  end_ = std::min(end, end_);
  slabs_.resize((end_ + SLAB_WINDOWS - 1) / SLAB_WINDOWS);
  if (end_ % WINDOW_BLOCK == 0) return;
  float* block = block_lanes(end_ / WINDOW_BLOCK);
  for (size_t d = 0; d < dims_; ++d) {
    std::fill(block + d * WINDOW_BLOCK + end_ % WINDOW_BLOCK, block + (d + 1) * WINDOW_BLOCK, 0.0f);
  }
}

int64_t WindowBlocks::chunk_idx(size_t position) const {
  return slabs_[position / SLAB_WINDOWS].chunk_idx[position % SLAB_WINDOWS];
}

void WindowBlocks::score_block(size_t block, std::span<const float> query,
                               std::span<float, WINDOW_BLOCK> out) const {
  const float* lanes = block_lanes(block);
  Lanes sum = {};
  for (size_t d = 0; d < query.size(); ++d) {
    Lanes window;
    std::memcpy(&window, lanes + d * WINDOW_BLOCK, sizeof window);
    sum += query[d] * window;
  }
  for (size_t lane = 0; lane < WINDOW_BLOCK; ++lane) out[lane] = sum[lane];
}

// ---- VectorCache ----------------------------------------------------------------------------------

void VectorCache::clear() {
  jobs_ = {};
  blocks_ = WindowBlocks(blocks_.dims());
  live_ = 0;
}

void VectorCache::start_afresh_unless(const char* file, std::string_view model, size_t dims) {
  // A database without a file (in memory, temporary) is read afresh every time.
  if (file != nullptr && *file != '\0' && file == file_ && model == model_ && dims == blocks_.dims()) return;
  jobs_ = {};
  blocks_ = WindowBlocks(dims);
  live_ = 0;
  file_ = file != nullptr ? file : "";
  model_ = model;
}

std::vector<VectorCache::Stale> VectorCache::drop_changed(
    const std::unordered_map<std::string, int64_t>& stamps) {
  std::erase_if(jobs_, [&](const auto& entry) {
    auto found = stamps.find(entry.first);
    const bool changed = found == stamps.end() || found->second != entry.second.stamp;
    if (changed) live_ -= entry.second.count;
    return changed;
  });
  std::vector<Stale> stale;
  for (const auto& [job_id, stamp] : stamps) {
    if (!jobs_.contains(job_id)) stale.push_back({job_id, stamp});
  }
  // In the order of the vectors' key, which is mostly the order in which they lie in the file.
  std::sort(stale.begin(), stale.end(), [](const Stale& a, const Stale& b) { return a.job_id < b.job_id; });
  return stale;
}

void VectorCache::pack_when_sparse() {
  const size_t left_over = blocks_.end() - live_;
  if (left_over == 0 || left_over * 8 <= live_) return;
  std::vector<JobWindows*> order;
  order.reserve(jobs_.size());
  for (auto& [job_id, windows] : jobs_) order.push_back(&windows);
  std::sort(order.begin(), order.end(),
            [](const JobWindows* a, const JobWindows* b) { return a->first < b->first; });
  size_t to = 0;
  for (JobWindows* windows : order) {
    if (windows->first != to) {
      for (size_t k = 0; k < windows->count; ++k) blocks_.move(windows->first + k, to + k);
    }
    windows->first = to;
    to += windows->count;
  }
  blocks_.truncate(to);
}

DbResult<void> VectorCache::refresh(Database& db, std::string_view model, size_t dims) {
  start_afresh_unless(sqlite3_db_filename(db.handle(), "main"), model, dims);
  auto done = [&]() -> DbResult<void> {
    ZTRY(stamps, read_stamps(db, model_));
    const std::vector<Stale> stale = drop_changed(stamps);
    pack_when_sparse();
    if (stale.empty()) return {};
    ZTRY(stmt, db.prepare(kJobVectors));
    Staged staged;
    for (const Stale& job : stale) {
      ZCHECK(read_job(stmt, model_, job.job_id, dims, staged));
      const size_t first = blocks_.append(staged.chunk_idx, staged.values);
      jobs_.emplace(job.job_id, JobWindows{job.stamp, first, staged.chunk_idx.size()});
      live_ += staged.chunk_idx.size();
    }
    blocks_.truncate(blocks_.end());
    return {};
  }();
  if (!done) clear();
  return done;
}

DbResult<void> VectorCache::refresh(const std::filesystem::path& file, std::string_view model, size_t dims,
                                    unsigned threads) {
  std::vector<Stale> stale;
  std::string db_file;
  {
    ZTRY(db, storage::open_db(file));
    db_file = sqlite3_db_filename(db.handle(), "main");
    start_afresh_unless(db_file.c_str(), model, dims);
    ZTRY(stamps, read_stamps(db, model_));
    stale = drop_changed(stamps);
  }
  pack_when_sparse();
  if (stale.empty()) return {};

  // Each thread takes the next recording to read until none is left, on a connection of its own.
  std::atomic<size_t> next{0};
  const size_t wanted = std::clamp<size_t>(stale.size() / kJobsPerLoadThread, 1, std::max(threads, 1u));
  std::vector<std::vector<Loaded>> loaded(wanted);
  std::vector<std::optional<DbError>> failed(wanted);
  const auto load = [&](size_t t) {
    try {
      auto done = [&]() -> DbResult<void> {
        ZTRY(db, storage::open_db(db_file));
        ZCHECK(db.exec("PRAGMA cache_size = -" + std::to_string(kLoadPageCacheKib)));
        ZTRY(stmt, db.prepare(kJobVectors));
        Staged staged;
        for (size_t i = next++; i < stale.size(); i = next++) {
          ZCHECK(read_job(stmt, model_, stale[i].job_id, dims, staged));
          loaded[t].push_back({i, blocks_.append(staged.chunk_idx, staged.values), staged.chunk_idx.size()});
        }
        return {};
      }();
      if (!done) failed[t] = done.error();
    } catch (const std::exception& e) {
      failed[t] = DbError{SQLITE_NOMEM, e.what()};
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < wanted; ++t) {
      try {
        helpers.emplace_back(load, t);
      } catch (const std::system_error&) {
        break;  // the threads already running share the rest
      }
    }
    load(0);
  }
  for (const auto& part : loaded) {
    for (const Loaded& job : part) {
      jobs_.emplace(stale[job.stale].job_id, JobWindows{stale[job.stale].stamp, job.first, job.count});
      live_ += job.count;
    }
  }
  blocks_.truncate(blocks_.end());
  for (const auto& error : failed) {
    if (error) return std::unexpected(*error);
  }
  return {};
}

DbResult<int64_t> delete_model_vectors(Database& db, std::string_view model) {
  std::optional<storage::Transaction> transaction;
  if (sqlite3_get_autocommit(db.handle()) != 0) {
    ZTRY(begun, storage::Transaction::begin(db));
    transaction.emplace(std::move(begun));
  }
  // The vectors' delete trigger would renew or drop their recording's stamp row after row: the stamps
  // go first, in one statement, and the trigger is set aside while the vectors go.
  std::optional<std::string> trigger;
  {
    ZTRY(stmt, db.prepare(kStampDeleteTrigger));
    ZTRY(row, stmt.step());
    if (row) trigger = stmt.get_text(0);
  }
  ZCHECK(execute_with_text(db, kDeleteStamps, model));
  if (trigger) ZCHECK(db.exec("DROP TRIGGER chunk_vectors_stamp_ad"));
  ZTRY(deleted, execute_with_text(db, kDeleteVectors, model));
  if (trigger) ZCHECK(db.exec(*trigger));
  if (transaction) ZCHECK(transaction->commit());
  return deleted;
}

const JobWindows* VectorCache::find(const std::string& job_id) const {
  auto found = jobs_.find(job_id);
  return found == jobs_.end() ? nullptr : &found->second;
}

}  // namespace zaltrin::search
