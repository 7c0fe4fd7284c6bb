#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/headless_session.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TOKEN = "ghp_SECRET0123456789";

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The refused calls that the log's lines about one folder account for: a line for each, and the numbers
// of those left out.
uint64_t refusals_logged(const std::string& log, const std::string& folder) {
  uint64_t total = occurrences(log, "[WARN] command open_file refused for " + folder);
  static const std::regex left_out(R"(\[WARN\] (\d+) refused calls? of open_file not written )");
  for (std::sregex_iterator it(log.begin(), log.end(), left_out), end; it != end; ++it)
    total += std::stoull((*it)[1]);
  return total;
}

// What the refusal log holds when the driver's input ends is written by the exit path; a mistyped
// argument, or a value that the answer quotes, is logged without the value; and a flood of different refusals
// keeps within the budget, leaving the lines before it in the 40000-byte file.
TEST(RefusalsHeadless, TheExitPathWritesWhatIsPendingAndAFloodPushesNothingOut) {
  TempDir home;
  const fs::path log_file = home / "data/ru.zaltrin.desktop/logs/Zaltrin.log";
  const std::string missing = (home / "missing.txt").string();
  {
    HeadlessSession session(home.path());
    ASSERT_TRUE(session.ready());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(session.call("open_file", {{"path", missing}})["err"], "file not found");
    const util::Json mistyped = session.call("remove_job", {{"id", "j"}, {"deleteFile", TOKEN}});
    EXPECT_TRUE(mistyped["err"].get<std::string>().contains(TOKEN)) << mistyped;  // the user's own answer

    // The token in every kind of argument but a path, in calls that are refused.
    const fs::path recording = home / "call.wav";
    write_file(recording, "a stand-in that does not decode");
    ASSERT_EQ(session.call("add_paths", {{"paths", {recording.string()}}})["ok"]["added"], 1);
    const std::string id = session.call("list_jobs")["ok"]["jobs"][0]["id"];
    const std::string token(TOKEN);
    const std::pair<std::string, util::Json> calls[] = {
        {"export_job", {{"id", id}, {"format", token}, {"lang", "en"}}},
        {"export_job", {{"id", token}, {"format", "txt"}, {"lang", token}}},
        {"rename_speaker", {{"id", id}, {"from", token}, {"to", token}}},
        {"summarize_job", {{"id", id}, {"instruction", token}}},
        {"select_model", {{"id", token}}},
        {"start_jobs", {{"ids", {id, token}}}},
        {"open_url", {{"url", "ftp://" + token + "@example.org/"}}},
        {"search_semantic", {{"query", token}, {"filter", {{"speaker", token}}}}},
    };
    for (const auto& [command, args] : calls)
      EXPECT_TRUE(session.call(command, args).contains("err")) << command;
    EXPECT_EQ(session.close(), 0);
  }
  const std::string repeats = fmt::format(
      "[zaltrin_lib::commands][WARN] command open_file refused 2 more times for {}: file not found\n",
      missing);
  std::string log = read_file(log_file);
  EXPECT_EQ(occurrences(log, repeats), 1u) << log;
  EXPECT_TRUE(
      log.contains("[zaltrin_lib::commands][WARN] command remove_job refused: invalid args `deleteFile` "
                   "for command `remove_job`: expected a boolean or null\n"))
      << log;
  EXPECT_TRUE(
      log.contains("[zaltrin_lib::commands][WARN] command export_job refused: unsupported format: "
                   "<format>\n"))
      << log;
  EXPECT_FALSE(log.contains(TOKEN)) << log;

  // 300 different refusals with long paths would have written some 75,000 bytes.
  const std::string folder = (home / std::string(120, 'f')).string();
  {
    HeadlessSession session(home.path());
    ASSERT_TRUE(session.ready());
    for (int i = 0; i < 300; ++i) session.send("open_file", {{"path", fmt::format("{}/{}.wav", folder, i)}});
    EXPECT_EQ(session.close(), 0);
  }
  log = read_file(log_file);
  EXPECT_TRUE(log.contains(fmt::format(
      "[zaltrin_lib::commands][WARN] command open_file refused for {}: file not found\n", missing)))
      << "the flood pushed the earlier lines out";
  EXPECT_EQ(occurrences(log, repeats), 1u);
  EXPECT_GE(occurrences(log, " refused calls of open_file not written "), 1u) << log;
  EXPECT_EQ(refusals_logged(log, folder), 300u) << log;
}

}  // namespace
}  // namespace zaltrin::test
