#include "commands/refusal_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/log_capture.h"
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

  void refused(std::string_view command, std::string_view text, std::string_view path = "") {
    log.note(command, path, std::unexpected(std::string(text)));
  }
  void answered(std::string_view command) { log.note(command, "", util::Json(nullptr)); }
};

TEST(RefusalLog, WritesEachRefusalOnceAndCountsItsRepeatsForAWindow) {
  test::LogCapture lines(TARGET);
  ClockedLog clocked;
  clocked.answered("list_jobs");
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
    clocked.answered("list_jobs");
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
  clocked.answered("list_jobs");
  EXPECT_EQ(lines.lines(),
            (Lines{"WARN command open_file refused 100 more times for /home/u/a.txt: file not found",
                   "WARN command storage_space refused 100 more times: Input/output error (os error 5)"}));
  lines.clear();
  clocked.refused("storage_space", "Input/output error (os error 5)");
  clocked.now += REFUSAL_REPEAT_WINDOW;
  clocked.answered("list_jobs");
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
  for (size_t i = 1; i < REFUSALS_REMEMBERED; ++i)
    clocked.refused("open_file", "file not found", fmt::format("/{}", i));
  lines.clear();
  // One more pushes out the oldest, whose count is written first; the oldest is then new again.
  clocked.refused("open_file", "file not found", "/new");
  clocked.refused("open_file", "file not found", "/0");
  EXPECT_EQ(lines.lines(), (Lines{"WARN command open_file refused for /new: file not found",
                                  "WARN command open_file refused 1 more time for /0: file not found",
                                  "WARN command open_file refused for /0: file not found"}));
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

}  // namespace
}  // namespace zaltrin::commands
