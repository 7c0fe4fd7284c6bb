#include "worker/upkeep/digest_backfill.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/mark/copy_digest.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/temp_dir.h"

namespace zaltrin::worker {
namespace {

// Older jobs get the digest of the file they name; a job whose file is away keeps none (tried again at the
// next start), and one that has a digest keeps it.
TEST(DigestBackfill, FillsTheDigestsOfFilesThatAreThere) {
  test::FakeApp app;
  app.run_setup();
  test::TempDir dir;
  test::write_file(dir / "a.wav", "recording a");
  test::write_file(dir / "b.wav", "recording b");
  test::insert_job(app.state(), {.id = "a", .source_path = (dir / "a.wav").string()});
  test::insert_job(app.state(), {.id = "b", .source_path = (dir / "b.wav").string()});
  test::insert_job(app.state(), {.id = "c", .source_path = (dir / "gone.wav").string()});
  {
    auto db = app.state().db.lock();
    ASSERT_TRUE((*db)->execute("UPDATE jobs SET sample_digest = 7 WHERE id = 'b'").has_value());
  }

  backfill_sample_digests(app);

  auto db = app.state().db.lock();
  auto rows = (*db)->prepare("SELECT id, sample_digest FROM jobs ORDER BY id");
  std::vector<std::pair<std::string, std::optional<int64_t>>> got;
  while (*rows->step()) got.emplace_back(rows->get_text(0), rows->get_opt_int64(1));
  const std::vector<std::pair<std::string, std::optional<int64_t>>> expected = {
      {"a", storage::sampled_digest_of((dir / "a.wav").string())},
      {"b", 7},
      {"c", std::nullopt},
  };
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(got[0].second.has_value());
}

}  // namespace
}  // namespace zaltrin::worker
