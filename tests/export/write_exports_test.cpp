#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "export/write_exports.h"
#include "export_fixtures.h"
#include "support/fuse_mounts.h"
#include "support/killed_write.h"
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
  for (const char* format : {"txt", "md", "docx", "json", "srt", "vtt"}) {
    auto path = run(format);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, settings.output_dir + "/2024-03-07_Interview 3." + format);
    EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << *path;
  }
  // A subtitle file never holds the summary.
  for (const char* format : {"srt", "vtt"}) {
    const std::string text = read_file(settings.output_dir + "/2024-03-07_Interview 3." + format);
    EXPECT_NE(text.find("Hello."), std::string::npos) << text;
    EXPECT_EQ(text.find(summary->headline), std::string::npos) << text;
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
// An export killed while it wrote leaves its temporary file in the output folder or, written through a
// link, beside the linked file. The first export into the folder in a later run removes both, and
// nothing that is the user's; later exports into it remove nothing more, so none of them can take the
// temporary file of an export that is being written.
TEST_F(WriteExports, TheFirstExportIntoAFolderRemovesWhatKilledExportsLeft) {
  namespace fs = std::filesystem;
  const fs::path out = dir / "out";
  const fs::path elsewhere = dir / "elsewhere";
  settings.output_dir = out.string();
  settings.filename_template = "meeting";
  write_file(elsewhere / "meeting.txt", "the earlier export");
  fs::create_directories(out);
  fs::create_symlink(elsewhere / "meeting.txt", out / "meeting.txt");
  // Large enough that the export is still writing when it is killed.
  const std::vector<storage::Segment> long_text{{0, 1, zaltrin::test::pattern_bytes(64 << 20), "speaker_00"}};
  const std::string left = zaltrin::test::file_left_by_a_killed_write(elsewhere, [&] {
    (void)write_exports({settings, job, long_text, std::nullopt, "txt", "en"});
  });
  ASSERT_TRUE(fs::exists(elsewhere / left));
  const std::string temp = ".zaltrin-0123456789abcdef.tmp";
  write_file(out / temp, "left by a crash");
  const std::vector<fs::path> users = {out / ".zaltrin-xyz.tmp.txt", out / "sub" / temp};
  for (const auto& path : users) write_file(path, "the user's");

  ASSERT_TRUE(run("md").has_value());
  EXPECT_FALSE(fs::exists(elsewhere / left));
  EXPECT_FALSE(fs::exists(out / temp));
  for (const auto& path : users) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(read_file(elsewhere / "meeting.txt"), "the earlier export");

  write_file(out / temp, "an export being written");
  ASSERT_TRUE(run("txt").has_value());
  EXPECT_EQ(read_file(out / temp), "an export being written");
  EXPECT_TRUE(read_file(elsewhere / "meeting.txt").starts_with("Date: 2024-03-07\n"));
}

TEST_F(WriteExports, ANameNearTheFileSystemLimitIsShortenedAndExported) {
  std::string letters;
  for (int i = 0; i < 122; ++i) letters += i % 2 == 0 ? "ж" : "ё";
  job.source_path = "/rec/" + letters + ".mp3";
  for (const char* format :
       {"txt", "md", "docx", "json", "srt", "vtt", "txt", "md", "docx", "json", "srt", "vtt"}) {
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

// A recording whose copy bears another form of its name (a FAT card took "Интервью: Иван?.wav" as
// "________ ____.wav") is exported under its own name, in the file name and in the title; where the
// output folder takes names as they are, the file name is the template's.
TEST_F(WriteExports, AJobIsExportedUnderItsRecordingsOwnName) {
  job.source_path = "/media/card/________ ____.wav";
  job.source_name = "Интервью: Иван?.wav";
  auto path = run("md");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, settings.output_dir + "/2024-03-07_Интервью_ Иван_.md");
  EXPECT_TRUE(read_file(*path).starts_with("# Интервью: Иван?\n")) << read_file(*path);
}

// An output folder on a FAT card as a FUSE driver shows it takes only ASCII names: each export takes the
// form of the name that a copy into such a storage folder takes, keeps the recording's own name as its
// title, and leaves nothing else in the folder. The card keeps no modes: a second export replaces the first.
TEST_F(WriteExports, AnOutputFolderThatRefusesTheNameGetsTheFormACopyWouldTake) {
  zaltrin::test::FatCard card(dir.path());
  if (card.unavailable_reason()) GTEST_SKIP() << "no FAT card: " << *card.unavailable_reason();
  settings.output_dir = (card.root() / "exports").string();
  job.source_name = "Интервью: Иван.wav";
  // "Интервью" and the colon made "_" by the template's rule, then the letters that are not ASCII.
  const std::string plain = "2024-03-07_" + std::string(9, '_') + " ____";
  std::set<std::string> written;
  for (const char* format :
       {"txt", "md", "docx", "json", "srt", "vtt", "txt", "md", "docx", "json", "srt", "vtt"}) {
    auto path = run(format);
    ASSERT_TRUE(path.has_value()) << format << ": " << path.error();
    EXPECT_EQ(*path, settings.output_dir + "/" + plain + "." + format);
    EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << *path;
    written.insert(std::filesystem::path(*path).filename().string());
  }
  EXPECT_TRUE(read_file(settings.output_dir + "/" + plain + ".md").starts_with("# Интервью: Иван\n"));
  std::set<std::string> in_folder;
  for (const auto& entry : std::filesystem::directory_iterator(settings.output_dir))
    in_folder.insert(entry.path().filename().string());
  EXPECT_EQ(in_folder, written);
}

}  // namespace
}  // namespace zaltrin::exports
