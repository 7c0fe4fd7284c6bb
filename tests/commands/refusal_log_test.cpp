#include "commands/refusal_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/unicode_text.h"

namespace zaltrin::commands {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
constexpr const char* TARGET = "zaltrin_lib::commands";

// A refusal log on a clock the test moves.
struct ClockedLog {
  std::chrono::steady_clock::time_point now{};
  RefusalLog log{[this] { return now; }};

  void refused(std::string_view command, std::string_view text, std::string_view path = "",
               bool is_command = true) {
    log.refused(command, path, text, is_command);
  }
  void answered() { log.answered(); }
};

// How many refused calls the lines account for: one per refusal line, the counts of repeats, and the
// numbers of those left out.
uint64_t refusals_in(const Lines& lines) {
  static const std::regex count(R"(^WARN command \S+ refused (\d+) more times?)");
  static const std::regex left_out(R"(^WARN (\d+) refused calls? of .+ not written )");
  uint64_t total = 0;
  for (const auto& line : lines) {
    std::smatch number;
    if (std::regex_search(line, number, count) || std::regex_search(line, number, left_out))
      total += std::stoull(number[1]);
    else
      ++total;
  }
  return total;
}

size_t left_out_lines(const Lines& lines) {
  return std::ranges::count_if(lines, [](const std::string& line) { return line.contains(" not written "); });
}

TEST(RefusalLog, WritesEachRefusalOnceAndCountsItsRepeatsForAWindow) {
  test::LogCapture lines(TARGET);
  ClockedLog clocked;
  clocked.answered();
  clocked.refused("open_file", "file not found", "/home/u/a.txt");
  clocked.refused("storage_space", "Input/output error (os error 5)");
  EXPECT_EQ(lines.lines(), (Lines{"WARN command open_file refused for /home/u/a.txt: file not found",
                                  "WARN command storage_space refused: Input/output error (os error 5)"}));

  // Two polls that fail every few seconds, in turn, with answers between them: counted, not written.
  lines.clear();
  for (int i = 0; i < 100; ++i) {
    clocked.now += 5s;
    clocked.refused("storage_space", "Input/output error (os error 5)");
    clocked.refused("open_file", "file not found", "/home/u/a.txt");
    clocked.answered();
  }
  EXPECT_EQ(lines.lines(), Lines{});

  // The same command with another text or path is another refusal.
  clocked.refused("open_file", "file not found", "/home/u/b.txt");
  clocked.refused("storage_space", "No such device (os error 19)");
  EXPECT_EQ(lines.lines(), (Lines{"WARN command open_file refused for /home/u/b.txt: file not found",
                                  "WARN command storage_space refused: No such device (os error 19)"}));

  // Once the window has passed, the next answer writes the counts, and a new window starts.
  lines.clear();
  clocked.now += REFUSAL_REPEAT_WINDOW;
  clocked.answered();
  EXPECT_EQ(lines.lines(),
            (Lines{"WARN command open_file refused 100 more times for /home/u/a.txt: file not found",
                   "WARN command storage_space refused 100 more times: Input/output error (os error 5)"}));
  lines.clear();
  clocked.refused("storage_space", "Input/output error (os error 5)");
  clocked.now += REFUSAL_REPEAT_WINDOW;
  clocked.answered();
  EXPECT_EQ(lines.lines(),
            Lines{"WARN command storage_space refused 1 more time: Input/output error (os error 5)"});

  // A window without repeats forgets the refusal: when it comes again it is written whole.
  lines.clear();
  clocked.now += REFUSAL_REPEAT_WINDOW;
  clocked.refused("open_file", "file not found", "/home/u/a.txt");
  EXPECT_EQ(lines.lines(), Lines{"WARN command open_file refused for /home/u/a.txt: file not found"});
}

TEST(RefusalLog, RemembersABoundedNumberOfRefusals) {
  test::LogCapture lines(TARGET);
  ClockedLog clocked;
  clocked.refused("open_file", "file not found", "/0");
  clocked.refused("open_file", "file not found", "/0");
  for (size_t i = 1; i < REFUSALS_REMEMBERED; ++i) {
    clocked.now += REFUSAL_LINE_EVERY;  // slow enough for the budget
    clocked.refused("open_file", "file not found", fmt::format("/{}", i));
  }
  lines.clear();
  // One more pushes out the oldest, whose count is written first; the oldest is then new again.
  clocked.now += REFUSAL_LINE_EVERY;
  clocked.refused("open_file", "file not found", "/new");
  clocked.now += REFUSAL_LINE_EVERY;
  clocked.refused("open_file", "file not found", "/0");
  EXPECT_EQ(lines.lines(), (Lines{"WARN command open_file refused for /new: file not found",
                                  "WARN command open_file refused 1 more time for /0: file not found",
                                  "WARN command open_file refused for /0: file not found"}));
}

// 1,000 refusals over 100 paths once wrote 1,000 lines: more paths than the log remembers, so each came
// as new. They now take the budget, and one line says how many were left out.
TEST(RefusalLog, AFloodOfDifferentRefusalsKeepsWithinTheBudget) {
  test::LogCapture lines(TARGET);
  ClockedLog clocked;
  for (int i = 0; i < 1000; ++i) clocked.refused("open_file", "file not found", fmt::format("/{}", i % 100));
  ASSERT_EQ(lines.lines().size(), REFUSAL_LINE_BURST);
  EXPECT_EQ(lines.lines().back(), "WARN command open_file refused for /9: file not found");

  // The paths written are remembered and their repeats counted; the others were left out. The next
  // answer that finds budget again says how many, in one line.
  lines.clear();
  clocked.answered();
  EXPECT_EQ(lines.lines(), Lines{});
  clocked.now += REFUSAL_LINE_EVERY;
  clocked.answered();
  clocked.answered();
  EXPECT_EQ(lines.lines(),
            Lines{"WARN 900 refused calls of open_file not written (too many refusals in a short time)"});
  lines.clear();
  clocked.now += REFUSAL_REPEAT_WINDOW;
  clocked.answered();
  EXPECT_EQ(lines.lines().size(), 10u);
  EXPECT_EQ(lines.lines().front(), "WARN command open_file refused 9 more times for /0: file not found");

  // A flood that goes on for an hour, a new refusal every second: a few lines a minute, each refused call
  // accounted for.
  lines.clear();
  for (int i = 0; i < 3600; ++i) {
    clocked.now += 1s;
    clocked.refused("open_file", "file not found", fmt::format("/flood/{}", i));
  }
  clocked.log.write_pending();
  const Lines flood = lines.lines();
  EXPECT_LE(flood.size(), REFUSAL_LINE_BURST + 2 * (1h / REFUSAL_LINE_EVERY) + 1);
  EXPECT_EQ(refusals_in(flood), 3600u);
}

// Each command keeps within a budget of its own: a flood of one leaves the refusal of another command,
// which the user just asked for, in the log. What each left out is counted on its own line.
TEST(RefusalLog, AFloodOfOneCommandKeepsNoOtherCommandOut) {
  test::LogCapture lines(TARGET);
  ClockedLog clocked;
  for (int i = 0; i < 1000; ++i) clocked.refused("open_file", "file not found", fmt::format("/{}", i));
  lines.clear();
  clocked.refused("export_job", "File exists (os error 17)");
  EXPECT_EQ(lines.lines(), Lines{"WARN command export_job refused: File exists (os error 17)"});

  // A flood of the second command spends its own budget; names that are no command share one, however
  // many they are.
  for (int i = 0; i < 30; ++i)
    clocked.refused("export_job", fmt::format("unsupported format: <format> {}", i));
  for (int i = 0; i < 30; ++i) {
    const std::string name = fmt::format("no_command_{}", i);
    clocked.refused(name, fmt::format("Command {} not found", name), "", false);
  }
  EXPECT_EQ(lines.lines().size(), 2 * REFUSAL_LINE_BURST);
  lines.clear();
  clocked.now += REFUSAL_LINE_EVERY;
  clocked.answered();
  EXPECT_EQ(lines.lines(),
            (Lines{"WARN 990 refused calls of open_file not written (too many refusals in a short time)",
                   "WARN 21 refused calls of export_job not written (too many refusals in a short time)",
                   "WARN 20 refused calls of names that are no command not written (too many refusals in a "
                   "short time)"}));

  // The flood goes on; a command that has not been refused lately is written at once, and again once
  // its budget is whole.
  lines.clear();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i) {
      clocked.now += 1s;
      clocked.refused("open_file", "file not found", fmt::format("/{}/{}", round, i));
    }
    clocked.refused("storage_space", fmt::format("Input/output error (os error 5) {}", round));
  }
  const Lines flood = lines.lines();
  for (int round = 0; round < 3; ++round) {
    const std::string line =
        fmt::format("WARN command storage_space refused: Input/output error (os error 5) {}", round);
    EXPECT_NE(std::ranges::find(flood, line), flood.end()) << line;
  }
}

// The log file starts afresh at 40000 bytes: 100,000 different refusals restarted it 361 times, and the
// line the user needed went with the first.
TEST(RefusalLog, AFloodLeavesTheOtherLinesOfTheLogFile) {
  test::TempDir dir;
  util::init_logging(dir.path(), false);
  util::logger("app").info("the line the user needs");
  ClockedLog clocked;
  const std::string folder = "/media/card/" + std::string(100, 'd');
  for (int i = 0; i < 100000; ++i) {
    clocked.now += 10ms;
    clocked.refused("open_file", "file not found", fmt::format("{}/{}.wav", folder, i));
  }
  clocked.log.write_pending();
  const std::string text = test::read_file(dir / util::LOG_FILE_NAME);
  util::shutdown_logging();
  EXPECT_NE(text.find("[app][INFO] the line the user needs\n"), std::string::npos);
}

// The exit path writes what is pending: the counts while the budget lasts, and in one line, whatever the
// budget, the refused calls left out (the counts that found no budget among them).
TEST(RefusalLog, WritePendingWritesTheCountsAndWhatWasLeftOutOnce) {
  test::LogCapture lines(TARGET);
  ClockedLog clocked;
  for (int i = 0; i < 3; ++i) clocked.refused("storage_space", "Input/output error (os error 5)");
  lines.clear();
  clocked.log.write_pending();
  EXPECT_EQ(lines.lines(),
            Lines{"WARN command storage_space refused 2 more times: Input/output error (os error 5)"});
  lines.clear();
  clocked.log.write_pending();
  EXPECT_EQ(lines.lines(), Lines{});
  // What comes after it starts afresh.
  clocked.refused("storage_space", "Input/output error (os error 5)");
  EXPECT_EQ(lines.lines(), Lines{"WARN command storage_space refused: Input/output error (os error 5)"});

  lines.clear();
  ClockedLog flooded;
  flooded.refused("open_file", "file not found", "/a");
  flooded.refused("open_file", "file not found", "/a");
  for (int i = 0; i < 20; ++i) flooded.refused("open_file", "file not found", fmt::format("/{}", i));
  EXPECT_EQ(left_out_lines(lines.lines()), 0u);
  lines.clear();
  flooded.log.write_pending();
  EXPECT_EQ(lines.lines(),
            Lines{"WARN 12 refused calls of open_file not written (too many refusals in a short time)"});
}

TEST(RefusalLog, TextsAreCutBetweenCharactersAndStayOnOneLine) {
  EXPECT_EQ(cut_for_log("short", 10), "short");
  EXPECT_EQ(cut_for_log("line one\nline two\r\tend", 100), "line one line two  end");
  EXPECT_EQ(cut_for_log("bad \xff byte", 100), "bad \xEF\xBF\xBD byte");
  const std::string russian = "Ошибка: " + std::string(400, 'x');
  const std::string cut = cut_for_log("ёжик " + russian, REFUSAL_TEXT_MAX_BYTES);
  EXPECT_LE(cut.size(), REFUSAL_TEXT_MAX_BYTES);
  EXPECT_TRUE(cut.starts_with("ёжик Ошибка: xxx"));
  EXPECT_TRUE(cut.ends_with("x…"));
  EXPECT_TRUE(util::is_valid_utf8(cut));
  const std::string letters = cut_for_log(std::string(200, 'x') + std::string(100, 'a') + "я", 301);
  EXPECT_EQ(letters, std::string(200, 'x') + std::string(98, 'a') + "…");
}

// A text that quotes a value of the call names its argument instead, wherever the value stands as a
// whole word: in a list, in a record, trimmed.
TEST(RefusalLog, KeepsTheValuesOfTheCallOutOfTheText) {
  const util::Json args = {{"id", "j1"},
                           {"format", "ghp_SECRET0123456789"},
                           {"lang", "en"},
                           {"ids", {"first", "second"}},
                           {"settings", {{"output_dir", "/home/u/out"}, {"nested", {{"name", " Иван "}}}}},
                           {"count", 5},
                           {"empty", ""}};
  struct Case {
    std::string text, logged;
  };
  const Case cases[] = {
      {"unsupported format: ghp_SECRET0123456789", "unsupported format: <format>"},
      {"ghp_SECRET0123456789.txt: ghp_SECRET0123456789", "<format>.txt: <format>"},
      {"job j1 not found", "job <id> not found"},
      {"not enough space", "not enough space"},  // "en" inside a word stays
      {"job j10 or xj1 stays", "job j10 or xj1 stays"},
      {"en", "<lang>"},
      {"second of first", "<ids> of <ids>"},
      {"cannot write /home/u/out/a.txt", "cannot write <settings>/a.txt"},
      {"имя «Иван» занято, Иванов нет", "имя «<settings>» занято, Иванов нет"},
      {"os error 5", "os error 5"},  // numbers stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_values_out(c.text, args), c.logged) << c.text;
  // Values that overlap go together, under the longest one's key.
  EXPECT_EQ(keep_values_out("ab-cd-efg.", {{"a", "ab-cd"}, {"b", "cd-efg"}, {"c", "efg"}}), "<b>.");
  EXPECT_EQ(keep_values_out("a text", util::Json::array({"text"})), "a <args>");
}

}  // namespace
}  // namespace zaltrin::commands
