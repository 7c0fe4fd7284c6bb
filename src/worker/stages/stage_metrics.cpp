/*
 * Builds the keys under which stage speeds are kept, and reads and updates the row of a key in
 * stage_metrics. An update reads the old factor and its sample count, works out the new pair in
 * memory and writes both back in one upsert. The caller's hold of the lock has to span the whole
 * call, or two updates could start from the same old row.
 */
#include "worker/stages/stage_metrics.h"

#include <fmt/format.h>

#include <cmath>

#include "util/log.h"
#include "util/time.h"

namespace zaltrin::worker {

std::string asr_metric_key(std::string_view engine, std::string_view hardware, std::string_view mode,
                           uint32_t threads) {
  return fmt::format("asr:{}:{}:{}:t{}", engine, hardware, mode, threads);
}

std::string diarize_metric_key(std::string_view hardware, std::string_view mode, uint32_t threads) {
  return fmt::format("diarize:{}:{}:t{}", hardware, mode, threads);
}

std::optional<double> stage_rtf(storage::Database& db, std::string_view key) {
  auto stmt = db.prepare("SELECT rtf FROM stage_metrics WHERE key = ?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  // SQLite's own conversion reads a NULL as 0.0, which would pass for a stage that takes no time.
  const int type = stmt->column_type(0);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
  return stmt->get_double(0);
}

void update_stage_metric(storage::Database& db, std::string_view key, double value) {
  // A NaN folded into the average would stay there for good.
  if (!std::isfinite(value) || value <= 0) return;
  double rtf = value;
  int64_t samples = 1;
  if (auto stmt = db.prepare("SELECT rtf, samples FROM stage_metrics WHERE key = ?1")) {
    stmt->bind(1, key);
    if (auto row = stmt->step(); row && *row) {
      const double old_rtf = stmt->get_double(0);
      const int64_t n = std::max<int64_t>(stmt->get_int64(1), 1);
      // A stored 0.50 from 2 samples and a new 0.80 give d = 3 and 0.60; from 4 samples on d stays
      // 5, and the same value gives 0.56.
      const double d = n < 4 ? static_cast<double>(n + 1) : 5.0;
      rtf = (value - old_rtf) * (1.0 / d) + old_rtf;
      samples = n + 1;
    }
  }
  // A lost sample only leaves the estimate where it was.
  auto stored = db.execute(
      "INSERT INTO stage_metrics (key, rtf, samples, updated_at) VALUES (?1, ?2, ?3, ?4)\n"
      "         ON CONFLICT(key) DO UPDATE SET\n"
      "           rtf = excluded.rtf,\n"
      "           samples = excluded.samples,\n"
      "           updated_at = excluded.updated_at",
      key, rtf, samples, util::now_ms());
  if (!stored)
    util::logger("worker").warn("stage metric {} not stored: {}", key,
                                storage::db_error_text(stored.error()));
}

}  // namespace zaltrin::worker
