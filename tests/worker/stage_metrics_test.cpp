/*
 * Checks how measured rtf values are folded into the stage_metrics table and how many threads a
 * load name and a processor count give. The metric tests each open a database in a new temporary
 * folder, feed values through update_stage_metric and read the row back with plain SQL. The thread
 * tests need no database and compare results with fixed tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/system.h"
#include "storage/db/database.h"
#include "support/temp_dir.h"
#include "worker/stages/resources_choice.h"
#include "worker/stages/stage_metrics.h"

namespace zaltrin::worker {
namespace {

struct Metric {
  double rtf;
  int64_t samples;
};

std::optional<Metric> read_metric(storage::Database& db, const std::string& key) {
  auto stmt = db.prepare("SELECT rtf, samples FROM stage_metrics WHERE key = ?1");
  stmt->bind(1, key);
  if (!*stmt->step()) return std::nullopt;
  return Metric{stmt->get_double(0), stmt->get_int64(1)};
}

TEST(StageMetrics, RunningMeanThenAFifthOfTheWay) {
  test::TempDir dir;
  auto db = storage::open_db(dir / "zlt.db");
  ASSERT_TRUE(db.has_value());
  const std::string key = asr_metric_key("whisper-turbo-q5", "vulkan", "par", 4);
  EXPECT_EQ(key, "asr:whisper-turbo-q5:vulkan:par:t4");
  EXPECT_EQ(diarize_metric_key("cpu", "seq", 4), "diarize:cpu:seq:t4");

  // Up to four samples the result is the plain mean: (2.0 + 1.0) / 2 = 1.5, then (1.5 * 3 + 3.5) /
  // 4 = 2.0. The fifth value moves it by a fifth of the distance: 2.0 + (7.0 - 2.0) / 5 = 3.0.
  const std::pair<double, Metric> steps[] = {
      {2.0, {2.0, 1}}, {1.0, {1.5, 2}}, {1.5, {1.5, 3}}, {3.5, {2.0, 4}}, {7.0, {3.0, 5}}};
  for (const auto& [value, expected] : steps) {
    update_stage_metric(*db, key, value);
    auto stored = read_metric(*db, key);
    ASSERT_TRUE(stored.has_value());
    EXPECT_DOUBLE_EQ(stored->rtf, expected.rtf) << value;
    EXPECT_EQ(stored->samples, expected.samples) << value;
  }
  // Zero, negative, infinite and NaN values must leave the row alone, so the count stays at 5.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    update_stage_metric(*db, key, bad);
  }
  EXPECT_EQ(read_metric(*db, key)->samples, 5);
}

TEST(StageMetrics, StoredZeroSamplesCountAsOne) {
  test::TempDir dir;
  auto db = storage::open_db(dir / "zlt.db");
  ASSERT_TRUE(db->exec("INSERT INTO stage_metrics VALUES ('k', 4.0, 0, 1)").has_value());
  // The stored 0 is taken as 1, which gives (4.0 * 1 + 2.0) / 2 = 3.0 and a count of 2.
  update_stage_metric(*db, "k", 2.0);
  EXPECT_DOUBLE_EQ(read_metric(*db, "k")->rtf, 3.0);
  EXPECT_EQ(read_metric(*db, "k")->samples, 2);
}

TEST(ThreadChoice, ByLoadAndProcessorCount) {
  struct Row {
    unsigned processors;
    uint32_t max, quiet, normal;
  };
  // "max" leaves one processor free within 1 to 15, and "normal" takes half within 2 to 8, except
  // that a single processor gives 1. A count of 0 is answered like four processors.
  const Row rows[] = {{0, 3, 2, 2}, {1, 1, 1, 1},   {2, 1, 2, 2},   {4, 3, 2, 2},
                      {8, 7, 2, 4}, {12, 11, 2, 6}, {16, 15, 2, 8}, {64, 15, 2, 8}};
  for (const auto& row : rows) {
    EXPECT_EQ(thread_count_for_cpu_load("max", row.processors), (ThreadChoice{row.max, false}))
        << row.processors;
    EXPECT_EQ(thread_count_for_cpu_load("quiet", row.processors), (ThreadChoice{row.quiet, true}));
    EXPECT_EQ(thread_count_for_cpu_load("normal", row.processors), (ThreadChoice{row.normal, true}));
    // Load names are case-sensitive, and an unknown one is treated as "normal".
    EXPECT_EQ(thread_count_for_cpu_load("MAX", row.processors), (ThreadChoice{row.normal, true}));
  }
}

// A processor count the system does not report counts as 0, and the choice for 0 applies.
TEST(ThreadChoice, AnUnreportedProcessorCountIsZero) {
  EXPECT_EQ(platform::cpu_count_from(-1), 0u);
  EXPECT_EQ(platform::cpu_count_from(0), 0u);
  EXPECT_EQ(platform::cpu_count_from(6), 6u);
  EXPECT_EQ(thread_count_for_cpu_load("max", platform::cpu_count_from(-1)), (ThreadChoice{3, false}));
  EXPECT_EQ(thread_count_for_cpu_load("quiet", platform::cpu_count_from(-1)), (ThreadChoice{2, true}));
  EXPECT_EQ(thread_count_for_cpu_load("normal", platform::cpu_count_from(-1)), (ThreadChoice{2, true}));
  EXPECT_GT(platform::cpu_count(), 0u);
}

}  // namespace
}  // namespace zaltrin::worker
