/*
 * Checks the layout of log lines and the size limit of the log file. Logging is set up and shut
 * down through free functions, so the fixture ends it after each test and gives each one a
 * directory of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "util/log.h"

namespace zaltrin::util {
namespace {

namespace fs = std::filesystem;

TEST(Log, LineFormatIsUtcWithTargetAndLevel) {
  // 2026-12-13 18:05:30 UTC
  EXPECT_EQ(format_log_line(1797185130000, "app", spdlog::level::info, "text"),
            "[2026-12-13][18:05:30][app][INFO] text");
  EXPECT_EQ(format_log_line(0, "zaltrin_lib::worker", spdlog::level::warn, "w"),
            "[1970-01-01][00:00:00][zaltrin_lib::worker][WARN] w");
  EXPECT_EQ(format_log_line(0, "x", spdlog::level::err, "e"), "[1970-01-01][00:00:00][x][ERROR] e");
}

class LogFileTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so logging has ended by the time dir goes.
  void TearDown() override { shutdown_logging(); }
  fs::path log_file() const { return dir.path() / LOG_FILE_NAME; }
  test::TempDir dir;
};

TEST_F(LogFileTest, FullFileAtStartIsReplacedByAnEmptyOne) {
  test::write_file(log_file(), std::string(40000, 'x'));
  init_logging(dir.path(), false);
  EXPECT_EQ(fs::file_size(log_file()), 0u);
}

TEST_F(LogFileTest, FileBelowLimitIsAppendedUntilALineWouldPassIt) {
  const std::string old_text(39000, 'x');
  test::write_file(log_file(), old_text);
  init_logging(dir.path(), false);

  // The time has a fixed width, so any date gives the right length.
  const std::string line_text = "[1970-01-01][00:00:00][test-target][INFO] ";  // every line has this shape
  const std::string message(100, 'm');
  // The prefix has 42 characters, so with the message and the newline a line takes 143 bytes. Six
  // lines bring 39000 to 39858; a seventh would make 40001, one byte too many.
  const size_t line_size = line_text.size() + message.size() + 1;
  size_t expected = old_text.size();
  int lines = 0;
  while (expected + line_size <= LOG_FILE_MAX_BYTES) {
    logger("test-target").info("{}", message);
    expected += line_size;
    ++lines;
  }
  EXPECT_GT(lines, 0);
  // Nothing is flushed or closed first, so each line must have reached the file when info returns.
  EXPECT_EQ(fs::file_size(log_file()), expected);

  logger("test-target").info("{}", message);  // would pass 40000: the file starts afresh
  EXPECT_EQ(fs::file_size(log_file()), line_size);
}

TEST_F(LogFileTest, InfoIsWrittenAndDebugIsNot) {
  init_logging(dir.path(), false);
  logger("app").debug("hidden");
  logger("app").info("shown");
  const std::string text = test::read_file(log_file());
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("[app][INFO] shown\n"), std::string::npos);
}

}  // namespace
}  // namespace zaltrin::util
