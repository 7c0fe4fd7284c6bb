// The screen tests answer the front end from hand-written records (ui/tests/screens/fixtures.mjs). Each
// is held here against the real answer of the headless driver for the same command, by shape: the same
// keys and the same kind of value at every level, so that a changed reply breaks the screen tests'
// stand-ins instead of leaving them answering what the back end no longer sends.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "support/audio_fixtures.h"
#include "support/build_paths.h"
#include "support/headless_session.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;
using util::Json;

// The fixtures' answers by command, as JSON: node imports fixtures.mjs and prints them. A function
// answer is called with the job id; `list_jobs` carries one `job()` so that the job record is compared.
Json fixture_answers(const fs::path& folder, const std::string& job_id) {
  const fs::path fixtures = source_root() / "ui" / "tests" / "screens" / "fixtures.mjs";
  const fs::path script = folder / "print-fixtures.mjs";
  std::ofstream(script) << "import * as f from " << Json("file://" + fixtures.string()).dump() << "\n"
                        << "const id = " << Json(job_id).dump() << "\n"
                        << R"js(const answers = {}
for (const [cmd, answer] of Object.entries({ ...f.BASE_ANSWERS, ...f.DETAIL_ANSWERS })) {
  const value = typeof answer === 'function' ? answer({ id }) : answer
  if ('ok' in value) answers[cmd] = value.ok
}
answers.list_jobs = { ...f.EMPTY_QUEUE, jobs: [f.job({ id })] }
process.stdout.write(JSON.stringify(answers))
)js";
  const ProgramRun run = run_program("/usr/bin/env", {"node", script.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return Json::parse(run.out, nullptr, false);
}

std::string kind(const Json& value) {
  if (value.is_number()) return "number";
  return value.type_name();
}

// Adds a line for every difference in shape; null on either side stands for a value not set.
void compare_shape(const Json& fixture, const Json& real, const std::string& where,
                   std::vector<std::string>& differences) {
  if (fixture.is_null() || real.is_null()) return;
  if (kind(fixture) != kind(real)) {
    differences.push_back(where + ": " + kind(fixture) + " in the fixture, " + kind(real) + " in the answer");
    return;
  }
  if (fixture.is_object()) {
    std::set<std::string> keys;
    for (const auto& [key, value] : fixture.items()) keys.insert(key);
    for (const auto& [key, value] : real.items()) keys.insert(key);
    for (const auto& key : keys) {
      if (!fixture.contains(key))
        differences.push_back(where + "." + key + ": missing in the fixture");
      else if (!real.contains(key))
        differences.push_back(where + "." + key + ": not in the answer");
      else
        compare_shape(fixture[key], real[key], where + "." + key, differences);
    }
  } else if (fixture.is_array() && !real.empty()) {
    for (size_t i = 0; i < fixture.size(); ++i) {
      compare_shape(fixture[i], real[std::min(i, real.size() - 1)], where + "[" + std::to_string(i) + "]",
                    differences);
    }
  }
}

TEST(ScreenFixtures, HaveTheShapeOfTheBackEndsAnswers) {
  TempDir home;
  const fs::path recording = home / "in" / "talk.wav";
  fs::create_directories(recording.parent_path());
  write_wav_s16(recording, 16000, 1, std::vector<int16_t>(16000, 0));
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.call("add_paths", {{"paths", {recording.string()}}})["ok"]["added"], 1);
  const std::string id = session.call("list_jobs")["ok"]["jobs"][0]["id"];

  const Json fixtures = fixture_answers(home.path(), id);
  ASSERT_TRUE(fixtures.is_object()) << fixtures.dump();
  // The update check would ask the update server; its answer is null or a record the frame only shows.
  const std::set<std::string> not_asked = {"check_update"};
  for (const auto& [cmd, fixture] : fixtures.items()) {
    if (not_asked.contains(cmd)) continue;
    const Json reply = session.call(cmd, {{"id", id}});
    ASSERT_TRUE(reply.contains("ok")) << cmd << ": " << reply.dump();
    std::vector<std::string> differences;
    compare_shape(fixture, reply["ok"], cmd, differences);
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences)
                                     << "\nanswer: " << reply["ok"].dump();
  }
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
