#pragma once
// The window vectors of one model, held in memory so that a search by meaning reads no vector from the
// database. The windows lie in blocks of WINDOW_BLOCK windows laid out dimension by dimension
// (block[d][lane]), one run of blocks for every recording: each recording's windows take consecutive
// positions in (chunk_idx, window_idx) order, and a block may end one recording and start the next, so
// memory follows the number of windows, whatever their recordings. One pass over a block scores its
// windows side by side, while each window's sum still runs over the dimensions in ascending order, one
// f32 product and one f32 addition at a time, exactly as window_score computes it.
//
// Table vector_stamps holds a random stamp per (model, recording) that its triggers renew on every change
// to that recording's vectors, made on any connection. A refresh reads the stamps and loads again exactly
// the recordings whose stamp differs from the one it loaded (a recording read again takes new positions
// at the end; the run of blocks is packed again once a ninth of it is left over). Refreshed on the
// caller's connection inside its read transaction, the cache then holds what chunk_vectors holds.
// Refreshed from the database file, the stamps are read first and the recordings after them, each on
// one of several connections: a recording that changes in between is read with a stamp that is no
// longer current, so the next refresh reads it again.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/db/database.h"

namespace zaltrin::search {

inline constexpr size_t WINDOW_BLOCK = 32;

// Where a recording's windows lie: positions first .. first + count - 1.
struct JobWindows {
  int64_t stamp = 0;
  size_t first = 0;
  size_t count = 0;
};

// The windows at positions from 0, in blocks that never move once made (a recording's windows can be
// placed from several threads at once, each into positions of its own).
class WindowBlocks {
 public:
  explicit WindowBlocks(size_t dims = 0) : dims_(dims) {}
  WindowBlocks(WindowBlocks&& other) noexcept;
  WindowBlocks& operator=(WindowBlocks&& other) noexcept;

  size_t dims() const { return dims_; }
  // Positions taken so far.
  size_t end() const { return end_; }

  // Takes positions at the end for the windows (values: count × dims floats, window after window) and
  // writes them there; answers the first position. Safe to call from several threads at once.
  size_t append(std::span<const int64_t> chunk_idx, std::span<const float> values);
  // Copies the window at `from` to `to`.
  void move(size_t from, size_t to);
  // Keeps positions below `end`: later blocks are freed and the lanes past it scored as zero vectors.
  void truncate(size_t end);

  int64_t chunk_idx(size_t position) const;
  // out[lane] = window_score(query, window at block × WINDOW_BLOCK + lane), bit for bit; query.size()
  // is dims().
  void score_block(size_t block, std::span<const float> query, std::span<float, WINDOW_BLOCK> out) const;

 private:
  struct Slab {
    std::unique_ptr<float[]> lanes;  // SLAB_BLOCKS blocks of dims × WINDOW_BLOCK floats
    std::unique_ptr<int64_t[]> chunk_idx;
  };
  const float* block_lanes(size_t block) const;
  float* block_lanes(size_t block);

  size_t dims_ = 0;
  std::mutex growing_;  // held while positions are taken and slabs made
  std::vector<Slab> slabs_;
  size_t end_ = 0;
};

class VectorCache {
 public:
  // Brings the cache in line with the database for this model and vector length, on the caller's
  // connection: recordings without vectors are dropped, those with another stamp loaded again. Another
  // database file, model or length starts afresh. Vectors that are not blobs are logged ("cannot read
  // vector hit: …") and left out, as are vectors of another length. A database error empties the cache.
  [[nodiscard]] storage::DbResult<void> refresh(storage::Database& db, std::string_view model, size_t dims);
  // The same from the database file: the stamps on a connection of its own, then the recordings to
  // read on up to `threads` more. A database error keeps what was read without fault.
  [[nodiscard]] storage::DbResult<void> refresh(const std::filesystem::path& file, std::string_view model,
                                                size_t dims, unsigned threads);

  // The windows of a recording; none when it has no vectors of the model.
  const JobWindows* find(const std::string& job_id) const;
  // Every window held.
  size_t windows() const { return live_; }
  const WindowBlocks& blocks() const { return blocks_; }

 private:
  struct Stale {
    std::string job_id;
    int64_t stamp;
  };
  void start_afresh_unless(const char* file, std::string_view model, size_t dims);
  // Drops the recordings that are gone or changed; answers those to read.
  std::vector<Stale> drop_changed(const std::unordered_map<std::string, int64_t>& stamps);
  void pack_when_sparse();
  void clear();

  std::string file_;
  std::string model_;
  std::unordered_map<std::string, JobWindows> jobs_;
  WindowBlocks blocks_;
  size_t live_ = 0;  // windows of the recordings held; blocks_.end() less the windows left over
};

// Deletes every stored vector of the model and, in one statement, their stamps, with the vectors' delete
// trigger set aside meanwhile (it would renew a stamp row by row). In a transaction of its own unless
// the caller has one open. Answers the number of vectors deleted.
[[nodiscard]] storage::DbResult<int64_t> delete_model_vectors(storage::Database& db, std::string_view model);

}  // namespace zaltrin::search
