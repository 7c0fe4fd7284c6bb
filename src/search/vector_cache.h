#pragma once
// The window vectors of one model, held in memory so that a search by meaning reads no vector from the
// database. Each recording's windows are kept in blocks of WINDOW_BLOCK windows laid out dimension by
// dimension (block[d][lane]): one pass over a block scores its windows side by side, while each window's
// sum still runs over the dimensions in ascending order, one f32 product and one f32 addition at a time,
// exactly as window_score computes it.
//
// Table vector_stamps holds a random stamp per (model, recording) that its triggers renew on every change
// to that recording's vectors, made on any connection. refresh() reads the stamps and loads again exactly
// the recordings whose stamp differs from the one it loaded; inside the caller's read transaction the
// cache then holds what chunk_vectors holds.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/database.h"

namespace zaltrin::search {

inline constexpr size_t WINDOW_BLOCK = 32;

// One recording's windows of the model: those whose vector is a blob of exactly `dims` floats, in the
// order of (chunk_idx, window_idx).
struct JobWindows {
  int64_t stamp = 0;
  std::vector<int64_t> chunk_idx;  // per window; the windows of one chunk lie side by side
  // ceil(size() / WINDOW_BLOCK) blocks of dims × WINDOW_BLOCK floats; lanes past the last window hold 0.
  std::vector<float> blocks;

  size_t size() const { return chunk_idx.size(); }
};

// Scores every window of a recording: out[k] = window_score(query, window k), bit for bit. query.size()
// is the dims the windows were loaded with; out holds size() floats.
void score_windows(const JobWindows& job, std::span<const float> query, std::span<float> out);

class VectorCache {
 public:
  // Brings the cache in line with the database for this model and vector length: recordings without
  // vectors are dropped, those with another stamp loaded again. Another database file, model or length
  // starts afresh. Vectors that are not blobs are logged ("cannot read vector hit: …") and left out, as
  // are vectors of another length. A database error empties the cache.
  [[nodiscard]] storage::DbResult<void> refresh(storage::Database& db, std::string_view model, size_t dims);

  // The windows of a recording; none when it has no vectors of the model.
  const JobWindows* find(const std::string& job_id) const;
  // Every window held.
  size_t windows() const;

 private:
  [[nodiscard]] storage::DbResult<void> refresh_stamps(storage::Database& db);

  std::string file_;
  std::string model_;
  size_t dims_ = 0;
  std::unordered_map<std::string, JobWindows> jobs_;
};

}  // namespace zaltrin::search
