/*
 * Pins down the stored form of a summary and its life in the database. The first tests cover the
 * JSON text alone: what the writer emits, what the strict reader accepts and how deep it may nest.
 * The store tests then save such text for a job and load it back, and look at the table with SQL
 * of their own to see that a job has one row, which goes when the job does.
 */
#include "summarize/summary.h"

#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "support/jobs.h"

namespace zaltrin::summarize {
namespace {

TEST(SummaryJson, WritesAllFiveKeysCompactlyWithOnlyTheEscapesJsonRequires) {
  EXPECT_EQ(serialize_summary({}),
            R"({"headline":"","summary":"","key_points":[],"people":[],"follow_ups":[]})");
  const Summary summary{"q\"b\\/\x7f", "a\nb\tc\x01\b\f\r\x1f", {"Встреча", "x"}, {"Анна"}, {"y"}};
  EXPECT_EQ(serialize_summary(summary),
            "{\"headline\":\"q\\\"b\\\\/\x7f\",\"summary\":\"a\\nb\\tc\\u0001\\b\\f\\r\\u001f\","
            "\"key_points\":[\"Встреча\",\"x\"],\"people\":[\"Анна\"],\"follow_ups\":[\"y\"]}");
  EXPECT_EQ(deserialize_summary(serialize_summary(summary)), summary);
}

struct ReadCase {
  const char* stored;
  std::optional<Summary> expected;  // none: the text does not read
};

TEST(SummaryJson, ReaderTakesObjectsAndArraysStrictly) {
  const Summary empty;
  // Unknown keys are skipped whatever they hold, even a number too large for a double or a
  // repeated key inside them, and key names are case-sensitive. An array fills the fields by
  // position and may stop early, but a sixth element fails. A known key fails on null, on a wrong
  // type or when it comes twice.
  const ReadCase cases[] = {
      {"{}", empty},
      {" [] \n", empty},
      {R"({"other": {"deep": [1, 2e400, {"a": 1, "a": 2}]}, "other": null})", empty},
      {R"({"follow_ups":["f"],"headline":"h"})", Summary{"h", "", {}, {}, {"f"}}},
      {R"(["h", "s"])", Summary{"h", "s", {}, {}, {}}},
      {R"(["h", "s", ["k"], ["p"], ["f"]])", Summary{"h", "s", {"k"}, {"p"}, {"f"}}},
      {R"({"headline": "\u0410\n"})", Summary{"А\n", "", {}, {}, {}}},
      {R"({"Headline": "a"})", empty},
      {R"(["h", "s", [], [], [], "sixth"])", std::nullopt},
      {R"({"people": null})", std::nullopt},
      {R"({"headline": null})", std::nullopt},
      {R"({"headline": "a", "headline": "b"})", std::nullopt},
      {R"({"key_points": ["a", 1]})", std::nullopt},
      {R"({"key_points": "a"})", std::nullopt},
      {R"({"summary": 5})", std::nullopt},
      {R"({"headline": "a"} x)", std::nullopt},
      {R"({"headline": "a"}{})", std::nullopt},
      {R"({"headline": "a",})", std::nullopt},
      {R"("text")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = deserialize_summary(c.stored);
    if (c.expected) {
      // Stops at the first text that should read but does not, since the next line dereferences
      // the result.
      ASSERT_TRUE(read.has_value()) << c.stored << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.stored;
    } else {
      EXPECT_FALSE(read.has_value()) << c.stored;
    }
  }
}

TEST(SummaryJson, NestingPastTheLimitFailsEvenInsideASkippedMember) {
  auto nested = [](int depth) {
    return R"({"skip": )" + std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']') + "}";
  };
  // The outer object counts as a level too: 127 arrays inside it make 128 levels, which is the
  // limit, and one more fails.
  EXPECT_TRUE(deserialize_summary(nested(127)).has_value());
  EXPECT_FALSE(deserialize_summary(nested(128)).has_value());
}

class SummaryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_setup();
    // A summary can only be saved for a job that exists, so the tests need this row first.
    test::insert_job(app.state(), {.id = "job1"});
  }
  // Each "*db()" in the tests holds the lock just for its own statement, so none is still held
  // when row_text takes one.
  auto db() { return *app.state().db.lock(); }
  // Returns the first column of the first row, so the query has to yield at least one; several
  // values are joined within the SQL.
  std::string row_text(const std::string& sql) {
    auto lock = db();
    auto stmt = lock->prepare(sql);
    EXPECT_TRUE(*stmt->step()) << sql;
    return stmt->get_text(0);
  }

  test::FakeApp app;
};

TEST_F(SummaryStoreTest, StoresTheWritersTextAndReplacesTheRowOfTheJob) {
  const Summary summary{"\"q\" \\ /", "line\n\tтаб\x01", {}, {"Иван"}, {}};
  const std::string json = serialize_summary(summary);
  EXPECT_EQ(json,
            "{\"headline\":\"\\\"q\\\" \\\\ /\",\"summary\":\"line\\n\\tтаб\\u0001\",\"key_points\":[],"
            "\"people\":[\"Иван\"],\"follow_ups\":[]}");
  ASSERT_TRUE(save_summary(*db(), "job1", "qwen17b", json, std::nullopt).has_value());
  auto loaded = load_summary_json(*db(), "job1");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, json);
  EXPECT_EQ(deserialize_summary(**loaded), summary);

  ASSERT_TRUE(save_summary(*db(), "job1", "qwen7b", "{}", std::nullopt).has_value());
  // A count of 1 with the second model and text shows that the second save replaced the row rather
  // than adding one.
  EXPECT_EQ(row_text("SELECT count(*) || '|' || model || '|' || json FROM summaries"), "1|qwen7b|{}");
  EXPECT_GT(std::stoll(row_text("SELECT created_at FROM summaries")), 0);
}

TEST_F(SummaryStoreTest, NoRowIsNoneAndTheRowGoesWithItsJob) {
  auto missing = load_summary_json(*db(), "job1");
  // The outer value says that the query worked, the inner one whether there was a row, so a job
  // without a summary is not an error.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  EXPECT_FALSE(
      save_summary(*db(), "no-such-job", "qwen17b", "{}", std::nullopt).has_value());  // the job must exist
  ASSERT_TRUE(save_summary(*db(), "job1", "qwen17b", "{}", std::nullopt).has_value());
  ASSERT_TRUE(db()->execute("DELETE FROM jobs WHERE id = ?1", "job1").has_value());
  EXPECT_EQ(row_text("SELECT count(*) FROM summaries"), "0");
}

}  // namespace
}  // namespace zaltrin::summarize
