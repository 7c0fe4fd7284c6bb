/*
 * Each test starts the driver on a fresh temporary home, waits until it is ready, exchanges JSON
 * commands with it and expects exit code 0 on close. A reply carries its result under "ok" or its
 * message under "err". `call` waits for its own reply, while `send` and `send_raw` leave it to be
 * collected later with `answer` by request id.
 */
#include <gtest/gtest.h>

#include "storage/db/database.h"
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
  // Command names match exactly: a capital letter or a trailing space makes another name. The
  // message repeats the name as sent, hence its two spaces before "not found".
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
  // The fresh home has no job "x", so this task can only end in an error; its reply is collected
  // after that of the next command.
  const int task = session.send("summarize_job", {{"id", "x"}, {"instruction", ""}});
  EXPECT_TRUE(session.call("nope")["err"] == "Command nope not found");
  auto reply = session.answer(task);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->contains("err"));
  EXPECT_EQ(session.close(), 0);
}

// A request is read by the strict reader, whatever its source: nesting past the reader's bound and a key
// given twice are refused with the request's id, and the driver goes on answering.
TEST(Headless, RefusesTooDeepRequestsAndRepeatedKeysAndLivesOn) {
  TempDir home;
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());

  // The array nests 100000 deep and is spliced in as text, under an id picked here so that the
  // refusal can be matched to it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  session.send_raw(R"({"id":9001,"cmd":"add_paths","args":{"paths":)" + deep + "}}");
  auto refused = session.answer(9001);
  ASSERT_TRUE(refused.has_value()) << "the driver died";
  EXPECT_TRUE(
      (*refused)["err"].get<std::string>().starts_with("invalid request: recursion limit exceeded at "))
      << *refused;

  util::Json settings = session.call("get_settings")["ok"];
  settings["watchFolders"] = util::Json::array({{{"path", (home / "w").string()}, {"recursive", true}}});
  std::string text =
      util::Json{{"id", 9002}, {"cmd", "update_settings"}, {"args", {{"settings", settings}}}}.dump();
  // A Json object holds a key once, so the repeat is made in the dumped text. `dump()` without an
  // indent writes no spaces, which this search relies on.
  const std::string once = R"("recursive":true)";
  text.replace(text.find(once), once.size(), R"("recursive":true,"recursive":false)");
  session.send_raw(text);
  refused = session.answer(9002);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(
      (*refused)["err"].get<std::string>().starts_with("invalid request: duplicate field `recursive` at "))
      << *refused;
  // Still empty: the refused update stored neither value of the repeated key.
  EXPECT_EQ(session.call("get_settings")["ok"]["watchFolders"], util::Json::array());

  EXPECT_TRUE(session.call("brand_info").contains("ok"));
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
