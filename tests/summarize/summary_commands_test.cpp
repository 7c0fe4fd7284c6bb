// The summary and preset commands as the front end calls them, through the headless driver.
#include <gtest/gtest.h>

#include <regex>

#include "storage/db/database.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

class SummaryCommandsTest : public ::testing::Test {
 protected:
  // A failed assertion in SetUp keeps the test body from running, so no test calls a driver that
  // is not ready.
  void SetUp() override { ASSERT_TRUE(session.ready()); }

  // A second connection to the driver's database, for rows the commands do not make.
  storage::Database open_database() {
    auto db = storage::open_db(home.path() / "data" / "ru.zaltrin.desktop" / "zlt.db");
    // An EXPECT, because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
  }

  // Returns the reply's "ok" value. A refused command fails the test here and yields null, which
  // callers cannot tell from a command that succeeded with null, so the check on the reply matters
  // even where null is expected.
  util::Json ok(const std::string& cmd, const util::Json& args = util::Json::object()) {
    auto reply = session.call(cmd, args);
    EXPECT_TRUE(reply.contains("ok")) << cmd << ": " << reply.dump();
    return reply.value("ok", util::Json());
  }

  std::vector<std::string> preset_ids() {
    std::vector<std::string> ids;
    const auto list = ok("list_presets");
    for (const auto& preset : list["presets"]) ids.push_back(preset["id"].get<std::string>());
    return ids;
  }

  // Must be declared before the session, which is built from its path; members are destroyed in
  // reverse order, so the session ends before its folder goes.
  TempDir home;
  HeadlessSession session{home.path()};
};

// The replies are compared as dumped text, which fixes the order of the keys as well as their
// values. Fields absent from the stored record come back empty, and unknown ones such as "x" are
// left out.
TEST_F(SummaryCommandsTest, JobSummaryAnswersTheRecordInWriterOrderOrNull) {
  {
    auto db = open_database();
    insert_job(db, {.id = "plain"});
    insert_job(db, {.id = "broken"});
    insert_job(db, {.id = "partial"});
    insert_job(db, {.id = "none"});
    // A lambda without a result, so that ASSERT_TRUE can be used in it.
    auto store = [&](const char* id, const char* json) {
      ASSERT_TRUE(db.execute(
          "INSERT INTO summaries (job_id, model, json, created_at) VALUES (?1, 'm', ?2, 1)", id, json));
    };
    store("plain", R"({"headline":"h"})");
    store("broken", R"({"headline":"h","people":null})");
    store("partial", R"({"x":[1],"follow_ups":["f"],"summary":"s"})");
  }
  EXPECT_EQ(ok("job_summary", {{"id", "plain"}}).dump(),
            R"({"headline":"h","summary":"","key_points":[],"people":[],"follow_ups":[]})");
  EXPECT_EQ(ok("job_summary", {{"id", "partial"}}).dump(),
            R"({"headline":"","summary":"s","key_points":[],"people":[],"follow_ups":["f"]})");
  // A null where a list belongs makes the stored record unreadable. The command then answers null,
  // just as for a job without a summary or a job that does not exist, and reports no error.
  EXPECT_TRUE(ok("job_summary", {{"id", "broken"}}).is_null());
  EXPECT_TRUE(ok("job_summary", {{"id", "none"}}).is_null());
  EXPECT_TRUE(ok("job_summary", {{"id", "no-such-job"}}).is_null());
}

TEST_F(SummaryCommandsTest, AFreshDataFolderListsTheTenBuiltInsWithTheFirstAsDefault) {
  const auto list = ok("list_presets");
  ASSERT_EQ(list["presets"].size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(list["presets"][i]["id"], "preset-" + std::to_string(i));
  EXPECT_EQ(list["presets"][1].dump(),
            R"({"id":"preset-1","name":"Планёрка","instruction":"Это короткая планёрка. Кто что делает и к )"
            R"(какому сроку — списком, без пересказа обсуждения."})");
  EXPECT_EQ(list["defaultId"], "preset-0");
  // Reads the keys in the order of the reply, so "presets" has to come first.
  EXPECT_EQ(std::vector<std::string>({"presets", "defaultId"}),
            (std::vector<std::string>{list.begin().key(), std::next(list.begin()).key()}));
  // All built-in names are present, so there is nothing to add and the count is 0.
  EXPECT_EQ(ok("restore_default_presets"), 0);
}

TEST_F(SummaryCommandsTest, CreatedPresetsGetUuidV7IdsAndListLast) {
  const auto created = ok("create_preset", {{"name", ""}, {"instruction", ""}});
  const std::string id = created["id"];
  // The third group must begin with the version digit 7 and the fourth with the variant digit 8,
  // 9, a or b.
  EXPECT_TRUE(
      std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(created.dump(), R"({"id":")" + id + R"(","name":"","instruction":""})");
  // Neither text is trimmed: the spaces around both come back as they were given.
  const auto second = ok("create_preset", {{"name", " Мой "}, {"instruction", " как есть "}});
  EXPECT_EQ(second["name"], " Мой ");
  EXPECT_EQ(second["instruction"], " как есть ");
  const auto ids = preset_ids();
  ASSERT_EQ(ids.size(), 12u);
  // The ten built-ins take places 0 to 9, so new presets follow from 10 on in the order they were
  // made.
  EXPECT_EQ(ids[10], id);
  EXPECT_EQ(ids[11], second["id"]);

  // A number is not turned into a string: the call is refused with a message that names the
  // argument.
  const std::string refused = session.call("create_preset", {{"name", 5}, {"instruction", ""}})["err"];
  EXPECT_TRUE(refused.starts_with("invalid args `name` for command `create_preset`")) << refused;
}

// Every listing carries every preset whole: a name or an instruction past 64 KiB is refused when the
// preset is made, and one of exactly 64 KiB is kept.
TEST_F(SummaryCommandsTest, PresetTextsPast64KiBAreRefused) {
  const std::string longest(65536, 'a');
  const std::string longer(65537, 'a');
  EXPECT_EQ(session.call("create_preset", {{"name", longer}, {"instruction", ""}})["err"],
            "the preset's name is too long (at most 65536 bytes)");
  EXPECT_EQ(session.call("create_preset", {{"name", "n"}, {"instruction", longer}})["err"],
            "the preset's instruction is too long (at most 65536 bytes)");
  // Neither refused call left a preset behind: the count is still that of the built-ins.
  EXPECT_EQ(preset_ids().size(), 10u);
  const auto kept = ok("create_preset", {{"name", longest}, {"instruction", longest}});
  EXPECT_EQ(kept["name"], longest);
  EXPECT_EQ(kept["instruction"], longest);
  EXPECT_EQ(preset_ids().size(), 11u);
}

TEST_F(SummaryCommandsTest, TheDefaultFallsBackToTheFirstPresetAndToNullWhenNoneIsLeft) {
  EXPECT_TRUE(ok("set_default_preset", {{"id", "preset-3"}}).is_null());
  EXPECT_EQ(ok("list_presets")["defaultId"], "preset-3");
  EXPECT_TRUE(ok("delete_preset", {{"id", "preset-3"}}).is_null());
  EXPECT_TRUE(ok("delete_preset", {{"id", "preset-3"}}).is_null());  // gone already: still fine
  EXPECT_EQ(ok("list_presets")["defaultId"], "preset-0");
  {
    // The setting still holds the deleted id, so the fallback to the first preset is worked out
    // when the list is read and is not written back.
    auto db = open_database();
    auto stmt = db.prepare("SELECT value FROM settings WHERE key = 'summary_preset'");
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->get_text(0), "preset-3");
  }
  // preset_ids() returns its own copy of the ids, so deleting presets does not disturb the loop.
  for (const auto& id : preset_ids()) ok("delete_preset", {{"id", id}});
  const auto empty = ok("list_presets");
  EXPECT_EQ(empty.dump(), R"({"presets":[],"defaultId":null})");

  ok("create_preset", {{"name", "n"}, {"instruction", "i"}});
  auto db = open_database();
  auto stmt = db.prepare("SELECT sort FROM summary_presets");
  ASSERT_TRUE(*stmt->step());
  // In an emptied table the sort value starts again at 1 and does not go on from the deleted
  // presets.
  EXPECT_EQ(stmt->get_int64(0), 1);
}

// Built-ins are matched by name, not by id or instruction. Two are deleted, but the user's own
// "Лекция" takes one of the names, so just "Интервью" is restored.
TEST_F(SummaryCommandsTest, RestoreAddsOnlyBuiltInsWhoseNameIsMissing) {
  ok("delete_preset", {{"id", "preset-2"}});  // Лекция
  ok("delete_preset", {{"id", "preset-3"}});  // Интервью
  ok("create_preset", {{"name", "Лекция"}, {"instruction", "моя"}});
  EXPECT_EQ(ok("restore_default_presets"), 1);
  const auto presets = ok("list_presets")["presets"];
  ASSERT_EQ(presets.size(), 10u);
  // Eight built-ins remain in places 0 to 7; the user's preset follows at 8 and the restored one
  // at 9.
  EXPECT_EQ(presets[8]["instruction"], "моя");
  EXPECT_EQ(presets[9]["name"], "Интервью");
  // A restored preset gets a new id of 36 characters, the length of a UUID, not its former
  // "preset-3".
  EXPECT_EQ(presets[9]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(ok("restore_default_presets"), 0);

  // With the user's "Лекция" gone the name is missing again, so this time the built-in is added,
  // with its own instruction and at the end of the list.
  ok("delete_preset", {{"id", presets[8]["id"]}});
  EXPECT_EQ(ok("restore_default_presets"), 1);
  EXPECT_EQ(ok("list_presets")["presets"].back()["instruction"],
            "Это лекция. Выдели ключевые тезисы, определения терминов и то, что стоит запомнить.");
}

TEST_F(SummaryCommandsTest, AJobKeepsThePresetIdItIsGivenOrNull) {
  {
    auto db = open_database();
    insert_job(db, {.id = "job1"});
  }
  // Opens a new connection for each reading, and returns nullopt when the column is NULL.
  auto stored = [&] {
    auto db = open_database();
    auto stmt = db.prepare("SELECT preset_id FROM jobs WHERE id = 'job1'");
    EXPECT_TRUE(*stmt->step());
    return stmt->get_opt_text(0);
  };
  // The id is stored without a check that such a preset exists, so a job can name one that was
  // deleted.
  EXPECT_TRUE(ok("set_job_preset", {{"id", "job1"}, {"presetId", "deleted-long-ago"}}).is_null());
  EXPECT_EQ(stored(), "deleted-long-ago");
  EXPECT_TRUE(ok("set_job_preset", {{"id", "job1"}, {"presetId", nullptr}}).is_null());
  EXPECT_EQ(stored(), std::nullopt);
  // An unknown job is no error either: the command answers null as usual.
  EXPECT_TRUE(ok("set_job_preset", {{"id", "no-such-job"}, {"presetId", "preset-1"}}).is_null());
}

}  // namespace
}  // namespace zaltrin::test
