#include <gtest/gtest.h>
#include <unistd.h>

#include "export/write_exports.h"
#include "export_fixtures.h"
#include "support/temp_dir.h"

namespace zaltrin::exports {
namespace {

using namespace exports::test;
using zaltrin::test::read_file;
using zaltrin::test::TempDir;
using zaltrin::test::write_file;

struct WriteExports : ::testing::Test {
  TempDir dir;
  storage::Settings settings;
  storage::Job job = interview_job();
  std::vector<storage::Segment> segments = two_paragraphs();
  std::optional<summarize::Summary> summary = budget_summary();

  WriteExports() {
    settings.output_dir = (dir / "out" / "nested").string();
    settings.filename_template = "{date}_{name}";
  }
  std::expected<std::string, std::string> run(std::string_view format, std::string_view lang = "en") {
    return write_exports({settings, job, segments, summary, format, lang});
  }
};

TEST_F(WriteExports, MakesTheFolderNamesTheFileAndAnswersItsPath) {
  for (const char* format : {"txt", "md", "docx", "json"}) {
    auto path = run(format);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, settings.output_dir + "/2024-03-07_Interview 3." + format);
    EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << *path;
  }
  EXPECT_EQ(read_file(settings.output_dir + "/2024-03-07_Interview 3.md"),
            read_file(golden("worked_example.md")));

  // The same job, template and format: the same path, the file replaced.
  summary.reset();
  segments.clear();
  auto again = run("txt", "ru");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, settings.output_dir + "/2024-03-07_Interview 3.txt");
  EXPECT_EQ(read_file(*again),
            "Дата: 2024-03-07\nДлительность: 05:07\nФормат: 44.1 kHz, 16 bit, stereo\n\nРечь не "
            "распознана\n");
}

TEST_F(WriteExports, AnUnknownFormatCreatesNothing) {
  for (const char* format : {"TXT", "pdf", "", "md "}) {
    auto refused = run(format);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::string("unsupported format: ") + format);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST_F(WriteExports, FolderAndFileFailuresGiveTheSystemsText) {
  write_file(dir / "out", "a regular file in the way");
  auto blocked = run("txt");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");

  settings.output_dir = (dir / "folder").string();
  std::filesystem::create_directories(dir / "folder" / "2024-03-07_Interview 3.json");
  auto is_folder = run("json");
  ASSERT_FALSE(is_folder.has_value());
  EXPECT_EQ(is_folder.error(), "Is a directory (os error 21)");
}

TEST_F(WriteExports, JsonIsTheSameInEitherLanguage) {
  auto en = run("json", "en");
  ASSERT_TRUE(en.has_value());
  const std::string english = read_file(*en);
  auto ru = run("json", "ru");
  ASSERT_TRUE(ru.has_value());
  EXPECT_EQ(read_file(*ru), english);
}

TEST_F(WriteExports, AnEmptyOutputFolderWritesIntoTheWorkingFolder) {
  settings.output_dir.clear();
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto path = run("txt");
  std::filesystem::current_path(before);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, "2024-03-07_Interview 3.txt");
  EXPECT_TRUE(std::filesystem::exists(dir / "2024-03-07_Interview 3.txt"));
}

}  // namespace
}  // namespace zaltrin::exports
