#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "export/write_exports.h"
#include "export_fixtures.h"
#include "support/small_folder.h"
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

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Random words, so that the DOCX package does not pack them small.
std::vector<storage::Segment> long_transcript(size_t bytes) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::vector<storage::Segment> segments;
  size_t size = 0;
  for (int64_t at = 0; size < bytes; at += 1000) {
    std::string text;
    for (int i = 0; i < 400; ++i) text.push_back(i % 8 == 7 ? ' ' : static_cast<char>(letter(random)));
    size += text.size();
    segments.push_back({at, at + 900, std::move(text), "speaker_00"});
  }
  return segments;
}

// An export that fails for want of space leaves the earlier good file of each format whole under its
// name, and nothing else behind.
TEST_F(WriteExports, AFailedExportKeepsTheEarlierFile) {
  zaltrin::test::SmallFolder folder(256 * 1024);
  if (folder.kind() == zaltrin::test::SmallFolder::Kind::None) GTEST_SKIP() << folder.unavailable_reason();
  settings.output_dir = folder.path().string();
  std::map<std::string, std::string> earlier;
  for (const char* format : {"txt", "md", "docx", "json"}) {
    auto path = run(format);
    ASSERT_TRUE(path.has_value()) << path.error();
    earlier[*path] = read_file(*path);
  }
  segments = long_transcript(2 << 20);
  for (const char* format : {"txt", "md", "docx", "json"}) {
    auto failed = run(format);
    ASSERT_FALSE(failed.has_value()) << format << " on " << folder.describe();
    EXPECT_EQ(failed.error(), folder.full_error()) << format;
  }
  std::set<std::string> expected_names;
  for (const auto& [path, bytes] : earlier) {
    EXPECT_EQ(read_file(path), bytes) << path;
    expected_names.insert(std::filesystem::path(path).filename().string());
  }
  EXPECT_EQ(names_in(folder.path()), expected_names);
}

// A recording named with 122 Cyrillic letters (244 bytes) exports in every format: the name part is cut
// between two letters so that the whole file name fits in 255 bytes; the title keeps the whole name.
TEST_F(WriteExports, ANameNearTheFileSystemLimitIsShortenedAndExported) {
  std::string letters;
  for (int i = 0; i < 122; ++i) letters += i % 2 == 0 ? "ж" : "ё";
  job.source_path = "/rec/" + letters + ".mp3";
  for (const char* format : {"txt", "md", "docx", "json"}) {
    auto path = run(format);
    ASSERT_TRUE(path.has_value()) << format << ": " << path.error();
    const std::string name = std::filesystem::path(*path).filename().string();
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_GE(name.size(), 254u) << name;  // cut no shorter than needed
    EXPECT_TRUE(name.starts_with("2024-03-07_")) << name;
    EXPECT_TRUE(name.ends_with(std::string(".") + format)) << name;
    const std::string kept = name.substr(11, name.size() - 11 - 1 - std::string(format).size());
    EXPECT_TRUE(letters.starts_with(kept)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
  }
  EXPECT_NE(
      read_file(settings.output_dir + "/2024-03-07_" + letters.substr(0, 240) + ".md").find("# " + letters),
      std::string::npos);
}

}  // namespace
}  // namespace zaltrin::exports
