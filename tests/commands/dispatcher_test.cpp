#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "app/lifecycle.h"
#include "app/window_and_tray.h"
#include "commands/dispatcher.h"
#include "commands/refusal_log.h"
#include "storage/settings/settings_store.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zaltrin::commands {
namespace {

using test::FakeApp;

// Dispatches one command and returns its answer.
CommandResult call(FakeApp& app, std::string_view name, const util::Json& args = util::Json::object()) {
  return test::dispatch_and_wait(app, name, args);
}

// The refusal log that submit_command feeds, started afresh on a clock the test moves; the real clock
// again at the end.
struct FreshRefusalLog {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  FreshRefusalLog() {
    refusal_log().start_afresh([this] { return now; });
  }
  ~FreshRefusalLog() { refusal_log().start_afresh(&std::chrono::steady_clock::now); }
};

// Submits one call as the window does and waits for its answer.
CommandResult submit(FakeApp& app, std::string name, util::Json args = util::Json::object()) {
  std::promise<CommandResult> answer;
  auto answered = answer.get_future();
  submit_command(app, std::move(name), std::move(args),
                 [&](CommandResult result) { answer.set_value(std::move(result)); });
  if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    return std::unexpected("no answer");
  return answered.get();
}

TEST(Dispatcher, KnowsEveryCommandByItsExactName) {
  EXPECT_EQ(command_names().size(), 94u);
  // The table is looked up by halves: a name out of order would hide its neighbours.
  EXPECT_TRUE(std::ranges::is_sorted(command_names()));
  FakeApp app;
  for (const char* name :
       {"List_jobs", "list_jobs ", "", "nope", "list_jobsx", "a_name_that_is_far_too_long_x"}) {
    bool answered = false;
    EXPECT_FALSE(dispatch_command(app, name, util::Json::object(), [&](CommandResult) { answered = true; }))
        << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(command_not_found("list_jobs "), "Command list_jobs  not found");
}

TEST(Dispatcher, ArgumentErrorsNameTheKeyAndTheCommand) {
  FakeApp app;
  app.run_setup();
  struct Case {
    const char* command;
    util::Json args;
    const char* error;
  };
  const Case cases[] = {
      {"start_job", util::Json::object(),
       "invalid args `id` for command `start_job`: command start_job missing required key id"},
      {"start_job",
       {{"id", 5}},
       "invalid args `id` for command `start_job`: invalid type: integer `5`, expected a string"},
      {"start_jobs",
       {{"ids", {"a", 1}}},
       "invalid args `ids` for command `start_jobs`: invalid type: integer `1`, expected a string"},
      {"save_playback_position",
       {{"id", "j"}, {"positionMs", -1}},
       "invalid args `positionMs` for command `save_playback_position`: invalid value: integer `-1`, "
       "expected u64"},
      {"folder_audio_files",
       {{"path", "/x"}, {"recursive", nullptr}},
       "invalid args `recursive` for command `folder_audio_files`: invalid type: null, expected a boolean"},
      {"search_archive",
       {{"query", "x"}, {"filter", {{"from", 1.5}}}},
       "invalid args `filter` for command `search_archive`: invalid type: floating point `1.5`, expected "
       "i64"},
      {"search_archive",
       {{"query", "x"}, {"filter", {{"speaker", 5}}}},
       "invalid args `filter` for command `search_archive`: invalid type: integer `5`, expected a string"},
      {"search_archive",
       {{"query", "x"}, {"filter", nullptr}},
       "invalid args `filter` for command `search_archive`: invalid type: null, expected struct "
       "SearchFilter"},
      {"search_archive",
       {{"query", "x"}},
       "invalid args `filter` for command `search_archive`: command search_archive missing required key "
       "filter"},
      {"edit_segments",
       {{"id", "j"}, {"edits", {{{"index", 0}, {"from", "a"}}}}},
       "invalid args `edits` for command `edit_segments`: missing field `to`"},
      {"edit_segments",
       {{"id", "j"}, {"edits", {{{"index", -1}, {"from", "a"}, {"to", "b"}}}}},
       "invalid args `edits` for command `edit_segments`: invalid value: integer `-1`, expected u64"},
      {"edit_segments",
       {{"id", "j"}, {"edits", {{"index", 0}}}},
       "invalid args `edits` for command `edit_segments`: invalid type: map, expected a sequence"},
      {"replace_in_transcript",
       {{"id", "j"}, {"find", "a"}, {"replace", "b"}, {"matchCase", false}},
       "invalid args `wholeWords` for command `replace_in_transcript`: command replace_in_transcript missing "
       "required key wholeWords"},
      {"replace_in_transcript",
       {{"id", "j"},
        {"find", "a"},
        {"replace", "b"},
        {"matchCase", false},
        {"wholeWords", false},
        {"first", 2}},
       "`first` and `count` go together"},
      {"count_in_transcript",
       {{"id", "j"}, {"find", "a"}, {"matchCase", false}, {"wholeWords", false}, {"count", -1}},
       "invalid args `count` for command `count_in_transcript`: invalid value: integer `-1`, expected u32"},
      {"remove_job",
       {{"id", "j"}, {"deleteFile", "yes"}},
       "invalid args `deleteFile` for command `remove_job`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  for (const auto& c : cases) {
    auto answer = call(app, c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.command;
    EXPECT_EQ(answer.error(), c.error) << c.command;
  }
}

TEST(Dispatcher, ExtraKeysAreIgnoredAndNullOptionalsCountAsAbsent) {
  FakeApp app;
  app.run_setup();
  // Both calls pass the argument check and reach the body.
  EXPECT_EQ(*call(app, "remove_job", {{"id", "j"}, {"deleteFile", nullptr}, {"extra", 1}}), nullptr);
  EXPECT_EQ(
      call(app, "export_job", {{"id", "j"}, {"format", "txt"}, {"lang", "ru"}, {"extra", true}}).error(),
      "job not found");
}

TEST(Dispatcher, BrandAndSettingsAnswerTheirRecords) {
  FakeApp app;
  app.run_setup();
  auto brand = call(app, "brand_info");
  ASSERT_TRUE(brand.has_value());
  EXPECT_EQ((*brand)["code"], "QRSN");
  EXPECT_EQ((*brand)["languages"], util::Json::parse(R"(["ru","en"])"));
  auto settings = call(app, "get_settings");
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE((*settings)["onboarded"].is_boolean());
  EXPECT_EQ(*call(app, "list_jobs"), util::Json::parse(R"({"jobs":[],"state":"idle"})"));
}

TEST(Dispatcher, TaskCommandsReturnAtOnceAndAnswerLater) {
  FakeApp app;
  app.run_setup();
  std::promise<CommandResult> answer;
  auto answered = answer.get_future();
  EXPECT_TRUE(dispatch_command(app, "summarize_job", {{"id", "j"}, {"instruction", ""}},
                               [&](CommandResult result) { answer.set_value(std::move(result)); }));
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(answered.get().has_value());
}

// A refused command leaves a line in the log: its name, its path argument (no other) and the answer.
TEST(Dispatcher, ARefusedCommandLeavesItsNameThePathAndTheAnswerInTheLog) {
  FakeApp app;
  app.run_setup();
  test::TempDir dir;
  const std::string missing = (dir / "report.docx").string();
  FreshRefusalLog refusals;
  test::LogCapture lines("zaltrin_lib::commands");

  ASSERT_EQ(submit(app, "open_file", {{"path", missing}}), std::unexpected(std::string("file not found")));
  EXPECT_EQ(lines.lines(), std::vector<std::string>{fmt::format(
                               "WARN command open_file refused for {}: file not found", missing)});
  // A second press counts; a command that answers leaves nothing.
  EXPECT_FALSE(submit(app, "open_file", {{"path", missing}}).has_value());
  EXPECT_TRUE(submit(app, "list_jobs").has_value());
  EXPECT_EQ(lines.lines().size(), 1u);

  // No argument but a path reaches the log: not an address, which may carry credentials.
  lines.clear();
  EXPECT_FALSE(submit(app, "open_url", {{"url", "ftp://me:hunter2@example.org/"}}).has_value());
  const std::string no_command(100, 'x');
  EXPECT_FALSE(submit(app, no_command).has_value());
  EXPECT_FALSE(submit(app, "folders_available", {{"paths", {missing, 7}}}).has_value());
  EXPECT_EQ(
      lines.lines(),
      (std::vector<std::string>{
          "WARN command open_url refused: unsupported url",
          fmt::format("WARN command {}… refused: Command {} not found", std::string(61, 'x'), no_command),
          fmt::format("WARN command folders_available refused for {} and 1 more: invalid args `paths` for "
                      "command `folders_available`: expected a sequence of strings without a NUL character",
                      missing)}));
}

// A token pasted into the wrong field: the answer quotes it for the user who typed it (the reader's own
// words), while the log names the argument and what it must be, never the value.
TEST(Dispatcher, AMistypedArgumentIsLoggedByItsKeyAndWhatWasExpected) {
  FakeApp app;
  app.run_setup();
  const std::string token = "ghp_SECRET0123456789";
  const int number = 31337;
  auto settings = call(app, "get_settings");
  ASSERT_TRUE(settings.has_value());
  (*settings)["gpu"] = token;
  struct Case {
    const char* command;
    util::Json args;
    const char* key;
    const char* reason;  // the answer's, which quotes the value
    const char* logged;
  };
  const Case cases[] = {
      {"start_job",
       {{"id", number}},
       "id",
       "invalid type: integer `31337`, expected a string",
       "start_job refused: invalid args `id` for command `start_job`: expected a string"},
      {"folder_audio_files",
       {{"path", "/x"}, {"recursive", token}},
       "recursive",
       "invalid type: string \"ghp_SECRET0123456789\", expected a boolean",
       "folder_audio_files refused for /x: invalid args `recursive` for command `folder_audio_files`: "
       "expected a boolean"},
      // The log's text for an argument holds none of the call's values: an id that is a word of it stays.
      {"remove_job",
       {{"id", "a"}, {"deleteFile", token}},
       "deleteFile",
       "invalid type: string \"ghp_SECRET0123456789\", expected a boolean",
       "remove_job refused: invalid args `deleteFile` for command `remove_job`: expected a boolean or null"},
      {"set_job_note",
       {{"id", "j"}, {"note", number}},
       "note",
       "invalid type: integer `31337`, expected a string",
       "set_job_note refused: invalid args `note` for command `set_job_note`: expected a string or null"},
      {"start_jobs",
       {{"ids", token}},
       "ids",
       "invalid type: string \"ghp_SECRET0123456789\", expected a sequence",
       "start_jobs refused: invalid args `ids` for command `start_jobs`: expected a sequence of strings"},
      {"save_playback_position",
       {{"id", "j"}, {"positionMs", token}},
       "positionMs",
       "invalid type: string \"ghp_SECRET0123456789\", expected u64",
       "save_playback_position refused: invalid args `positionMs` for command `save_playback_position`: "
       "expected a non-negative integer"},
      {"set_job_speaker_count",
       {{"id", "j"}, {"count", number + 5000000000LL}},
       "count",
       "invalid value: integer `5000031337`, expected u32",
       "set_job_speaker_count refused: invalid args `count` for command `set_job_speaker_count`: expected a "
       "non-negative 32-bit integer or null"},
      // An address is never logged, a path list only when it is one.
      {"open_url",
       {{"url", number}},
       "url",
       "invalid type: integer `31337`, expected a string",
       "open_url refused: invalid args `url` for command `open_url`: expected a string without a NUL "
       "character"},
      {"folders_available",
       {{"paths", token}},
       "paths",
       "invalid type: string \"ghp_SECRET0123456789\", expected a sequence",
       "folders_available refused: invalid args `paths` for command `folders_available`: expected a sequence "
       "of strings without a NUL character"},
      // Records read by their own readers.
      {"update_settings",
       {{"settings", *settings}},
       "settings",
       "invalid type: string \"ghp_SECRET0123456789\", expected a boolean (field `gpu`)",
       "update_settings refused: invalid args `settings` for command `update_settings`: expected struct "
       "Settings"},
      {"search_archive",
       {{"query", "x"}, {"filter", {{"speaker", number}}}},
       "filter",
       "invalid type: integer `31337`, expected a string",
       "search_archive refused: invalid args `filter` for command `search_archive`: expected struct "
       "SearchFilter"},
      // A missing key's text holds no value: the log has it whole.
      {"start_job", util::Json::object(), "id", "command start_job missing required key id",
       "start_job refused: invalid args `id` for command `start_job`: command start_job missing required key "
       "id"},
  };
  FreshRefusalLog refusals;
  test::LogCapture lines("zaltrin_lib::commands");
  for (const auto& c : cases) {
    refusals.now += REFUSAL_LINE_EVERY;  // each within the budget
    lines.clear();
    auto answer = submit(app, c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.command;
    EXPECT_EQ(answer.error(),
              fmt::format("invalid args `{}` for command `{}`: {}", c.key, c.command, c.reason));
    EXPECT_EQ(lines.lines(), std::vector<std::string>{fmt::format("WARN command {}", c.logged)}) << c.command;
  }
}

// The user exports into an output folder that is a file while another command floods the log with
// refusals: the export's failure is written all the same, and its line quotes no value of the call.
TEST(Dispatcher, AnExportRefusedDuringAFloodOfAnotherCommandIsLoggedWithoutItsValues) {
  FakeApp app;
  app.run_setup();
  test::TempDir dir;
  test::write_file(dir / "exports", "a file where the folder should be");
  ASSERT_TRUE(storage::set_setting(**app.state().db.lock(), "output_dir", (dir / "exports").string()));
  test::insert_job(app.state(), {.id = "j1", .source_path = "/rec/a.wav"});
  FreshRefusalLog refusals;
  test::LogCapture lines("zaltrin_lib::commands");
  for (int i = 0; i < 100; ++i)
    EXPECT_FALSE(submit(app, "open_file", {{"path", (dir / fmt::format("{}.txt", i)).string()}}).has_value());

  const auto failed = submit(app, "export_job", {{"id", "j1"}, {"format", "txt"}, {"lang", "en"}});
  ASSERT_FALSE(failed.has_value());
  const std::string token = "ghp_SECRET0123456789";
  EXPECT_EQ(submit(app, "export_job", {{"id", "j1"}, {"format", token}, {"lang", "en"}}),
            std::unexpected("unsupported format: " + token));  // the user's own answer quotes it
  const auto logged = lines.lines();
  EXPECT_NE(std::ranges::find(logged, "WARN command export_job refused: " + failed.error()), logged.end())
      << failed.error();
  EXPECT_NE(std::ranges::find(logged, "WARN command export_job refused: unsupported format: <format>"),
            logged.end());
  for (const auto& line : logged) EXPECT_FALSE(line.contains(token)) << line;
}

// Closing the window runs the exit path, which writes the counts the refusal log still holds, once.
TEST(Dispatcher, ClosingTheWindowWritesTheRefusalCountsStillPending) {
  FakeApp app;
  app.run_setup();
  test::TempDir dir;
  const std::string missing = (dir / "report.docx").string();
  FreshRefusalLog refusals;
  test::LogCapture lines("zaltrin_lib::commands");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(submit(app, "open_file", {{"path", missing}}).has_value());
  lines.clear();

  EXPECT_FALSE(app::handle_close_requested(app));
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_EQ(lines.lines(),
            std::vector<std::string>{
                fmt::format("WARN command open_file refused 2 more times for {}: file not found", missing)});
  lines.clear();
  app::prepare_exit(app);
  EXPECT_EQ(lines.lines(), std::vector<std::string>{});
}

// Once the command threads have ended (the headless driver at the end of its input), a call is answered
// with an error, never left without an answer.
TEST(Dispatcher, CallsAfterTheCommandThreadsEndedAreAnswered) {
  FakeApp app;
  app.run_setup();
  app.state().executors.finish();
  FreshRefusalLog refusals;
  test::LogCapture lines("zaltrin_lib::commands");
  const auto closed = std::unexpected(std::string(COMMANDS_CLOSED));
  EXPECT_EQ(submit(app, "get_settings"), closed);
  EXPECT_EQ(lines.lines(),
            std::vector<std::string>{"WARN command get_settings refused: the application is closing"});
  // add_paths, handed on to the import thread by the dispatcher itself.
  std::optional<CommandResult> imported;
  EXPECT_TRUE(dispatch_command(app, "add_paths", {{"paths", util::Json::array()}},
                               [&](CommandResult result) { imported = std::move(result); }));
  EXPECT_EQ(imported, closed);
}

}  // namespace
}  // namespace zaltrin::commands
