#include "storage/long_path.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/os_error.h"

namespace zaltrin::storage {
namespace {

TEST(LongPath, FileNameTextTakesTheLastNormalComponent) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Rec\\talk.mp3", "talk.mp3"},
      {"C:\\Rec\\talk.mp3\\", "talk.mp3"},
      {"/home/u/rec/talk.mp3", "talk.mp3"},
      {"/home/u/rec/talk.mp3//", "talk.mp3"},
      {"mixed/sep\\talk.wav", "talk.wav"},
      {"dir/./", "dir"},
      {"talk.wav", "talk.wav"},
      {"C:\\", "C:\\"},  // no file name: the whole text
      {"C:", "C:"},
      {"/", "/"},
      {"", ""},
      {"/a/b/..", "/a/b/.."},
      {".", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_text(c.path), c.name) << c.path;
}

TEST(LongPath, FileNameTextReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(file_name_text("/rec/a\xFF"
                           "b.wav"),
            "a\xEF\xBF\xBD"
            "b.wav");
  EXPECT_EQ(file_name_text("/rec/Запись.wav"), "Запись.wav");
  EXPECT_FALSE(file_name_of("/a/..").has_value());
}

TEST(LongPath, ExtendedLengthFormIsThePathItselfOnLinux) {
  for (const char* path : {"/data/rec.wav", "rec.wav", "", "//server/share/a.wav"}) {
    EXPECT_EQ(extended_length_path(path), path);
  }
}

TEST(LongPath, RenameReplacesAnExistingFileAndReportsFailures) {
  test::TempDir dir;
  test::write_file(dir / "from", "new");
  test::write_file(dir / "to", "old");
  ASSERT_TRUE(rename_long_path((dir / "from").string(), (dir / "to").string()).has_value());
  EXPECT_EQ(test::read_file(dir / "to"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "from"));

  auto missing = rename_long_path((dir / "nope").string(), (dir / "to").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(util::os_error_text(missing.error()), "No such file or directory (os error 2)");

  const std::string long_name(300, 'x');
  auto too_long = rename_long_path((dir / "to").string(), (dir / long_name).string());
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(util::os_error_text(too_long.error()), "File name too long (os error 36)");
}

}  // namespace
}  // namespace zaltrin::storage
