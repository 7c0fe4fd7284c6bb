#include <gtest/gtest.h>

#include "commands/job_detail.h"
#include "storage/transcripts/transcript.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "worker/queue/queue_commands.h"

namespace zaltrin::commands {
namespace {

struct JobDetail : ::testing::Test {
  test::FakeApp app;
  core::AppState& state() { return app.state(); }
  void SetUp() override {
    app.run_setup();
    test::insert_job(state(), {.id = "j1"});
  }
};

TEST_F(JobDetail, AQueuedJobComesWithNoSegmentsAndAsListJobsWritesIt) {
  auto detail = job_detail(state(), "j1");
  ASSERT_TRUE(detail.has_value()) << detail.error();
  auto listed = worker::list_jobs(app);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(detail->dump(), util::Json({{"job", (*listed)["jobs"][0]},
                                        {"segments", util::Json::array()},
                                        {"summaryBeforeEdit", false}})
                                .dump());
  EXPECT_EQ(detail->begin().key(), "job");
}

TEST_F(JobDetail, SegmentsAreParsedAndWrittenAgain) {
  struct Case {
    const char* stored;
    const char* segments;
  };
  const Case cases[] = {
      {R"([{"text":"a","extra":1,"endMs":5,"startMs":0},{"startMs":5,"endMs":9,"text":"b","speaker":"Анна"}])",
       R"([{"startMs":0,"endMs":5,"text":"a","speaker":null},{"startMs":5,"endMs":9,"text":"b","speaker":"Анна"}])"},
      {R"([{"startMs":0,"endMs":5,"text":"a"}] x)", "[]"},
      {"not json", "[]"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE((*state().db.lock())->execute("DELETE FROM transcripts").has_value());
    test::insert_transcript(state(), "j1", c.stored);
    auto detail = job_detail(state(), "j1");
    ASSERT_TRUE(detail.has_value()) << c.stored;
    EXPECT_EQ((*detail)["segments"].dump(), c.segments) << c.stored;
    EXPECT_EQ((*detail)["job"]["id"], "j1");
  }
}

TEST_F(JobDetail, FailuresGiveTheirTexts) {
  EXPECT_EQ(job_detail(state(), "nope").error(), "задача не найдена");
  ASSERT_TRUE((*state().db.lock())->exec("DROP TABLE transcripts").has_value());
  EXPECT_EQ(job_detail(state(), "j1").error(), "no such table: transcripts");
  state().db.poison_for_test();
  EXPECT_EQ(job_detail(state(), "j1").error(), "poisoned lock: another task failed inside");
}

TEST_F(JobDetail, LoadSegmentsJsonGivesTheStoredTextOrNone) {
  auto db = state().db.lock();
  EXPECT_EQ(*storage::load_segments_json(**db, "j1"), std::nullopt);
  ASSERT_TRUE(
      (*db)->execute("INSERT INTO transcripts (job_id, segments_json, created_at) VALUES ('j1', '[]', 1)"));
  EXPECT_EQ(*storage::load_segments_json(**db, "j1"), std::optional<std::string>("[]"));
}

}  // namespace
}  // namespace zaltrin::commands
