#include <gtest/gtest.h>

#include "storage/database.h"
#include "support/headless_session.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

TEST(Headless, CreatesTheDatabaseAnswersAndExitsAtEndOfInput) {
  TempDir home;
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const auto db_path = home.path() / "data" / "ru.zaltrin.desktop" / "zlt.db";
  ASSERT_TRUE(std::filesystem::exists(db_path));

  auto reply = session.call("start_job", util::Json::object());
  EXPECT_EQ(reply["err"],
            "invalid args `id` for command `start_job`: command start_job missing required key id");
  EXPECT_EQ(session.call("List_jobs")["err"], "Command List_jobs not found");
  EXPECT_EQ(session.call("list_jobs ")["err"], "Command list_jobs  not found");
  EXPECT_EQ(session.close(), 0);

  auto db = storage::open_db(db_path);
  ASSERT_TRUE(db.has_value());
  auto version = db->prepare("PRAGMA user_version");
  ASSERT_TRUE(*version->step());
  EXPECT_EQ(version->get_int64(0), storage::SCHEMA_VERSION);
}

TEST(Headless, ATaskAnswersWhenItEndsWhileOtherCommandsGoOn) {
  TempDir home;
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const int task = session.send("summarize_job", {{"id", "x"}, {"instruction", ""}});
  EXPECT_TRUE(session.call("nope")["err"] == "Command nope not found");
  auto reply = session.answer(task);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->contains("err"));
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
