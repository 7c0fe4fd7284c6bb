#include "storage/long_path.h"

#include <gtest/gtest.h>

#include <cerrno>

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

TEST(LongPath, ParentOfKeepsDrivesAndRoots) {
  const struct {
    const char* path;
    std::optional<std::string_view> parent;
  } cases[] = {
      {"C:\\Rec\\a.wav", "C:\\Rec"},
      {"C:/Rec/sub/b.wav", "C:/Rec/sub"},
      {"C:\\Rec\\.\\a.wav\\", "C:\\Rec"},
      {"C:\\a.wav", "C:\\"},
      {"C:a.wav", "C:"},
      {"/home/u/a.wav", "/home/u"},
      {"/a.wav", "/"},
      {"a.wav", ""},
      {"./a.wav", "."},
      {"/a/b/..", "/a/b"},
      {"C:\\", std::nullopt},
      {"C:", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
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

// Every way of renaming gives a free name and never takes one that a file holds, which stays as it was.
TEST(LongPath, RenameNeverReplacesAFileWhicheverWayTheFileSystemAllows) {
  for (const auto method :
       {NoReplaceMethod::Rename, NoReplaceMethod::Link, NoReplaceMethod::LookThenRename}) {
    SCOPED_TRACE(static_cast<int>(method));
    test::TempDir dir;
    test::write_file(dir / "from", "new");
    test::write_file(dir / "taken", "old");
    auto refused = rename_without_replacing((dir / "from").string(), (dir / "taken").string(), method);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), EEXIST);
    EXPECT_EQ(test::read_file(dir / "taken"), "old");
    EXPECT_EQ(test::read_file(dir / "from"), "new");

    ASSERT_TRUE(rename_without_replacing((dir / "from").string(), (dir / "free").string(), method));
    EXPECT_EQ(test::read_file(dir / "free"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "from"));
  }
}

TEST(LongPath, RenameReportsFailures) {
  test::TempDir dir;
  test::write_file(dir / "to", "old");
  auto missing = rename_without_replacing((dir / "nope").string(), (dir / "other").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(util::os_error_text(missing.error()), "No such file or directory (os error 2)");

  const std::string long_name(300, 'x');
  auto too_long = rename_without_replacing((dir / "to").string(), (dir / long_name).string());
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(util::os_error_text(too_long.error()), "File name too long (os error 36)");
}

}  // namespace
}  // namespace zaltrin::storage
