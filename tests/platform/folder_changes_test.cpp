#include "platform/folder_changes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace zaltrin::platform {
namespace {

namespace fs = std::filesystem;

// The temporary folder lies on a local disk (or tmpfs), where the kernel sees every change.
TEST(FolderChanges, TheMarkStaysTheSameUntilSomethingInTheFolderChanges) {
  test::TempDir dir;
  const fs::path in = dir / "in";
  test::write_file(in / "a.wav", "aaaa");
  test::write_file(in / "b.wav", "bbbb");
  fs::create_directories(in / "sub");
  FolderChanges changes(10);
  auto mark = changes.mark(in.string());  // watched from now on
  ASSERT_TRUE(mark.has_value());
  // Reading a file changes nothing; a second look changes nothing either.
  { std::ifstream(in / "a.wav").get(); }
  EXPECT_EQ(changes.mark(in.string()), mark);
  EXPECT_EQ(changes.mark(in.string()), mark);

  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a new file", [&] { test::write_file(in / "c.wav", "c"); }},
      {"a file written in place", [&] { std::ofstream(in / "a.wav", std::ios::app) << "more"; }},
      {"only a last-write time",
       [&] { fs::last_write_time(in / "b.wav", fs::file_time_type::clock::now()); }},
      {"a rename", [&] { fs::rename(in / "c.wav", in / ".c.wav"); }},
      {"a removal", [&] { fs::remove(in / ".c.wav"); }},
      {"a mode", [&] { ::chmod((in / "b.wav").c_str(), 0600); }},
      {"a new sub-folder", [&] { fs::create_directories(in / "new"); }},
  };
  for (const auto& [change, make] : cases) {
    make();
    const auto after = changes.mark(in.string());
    EXPECT_NE(after, mark) << change;
    EXPECT_EQ(changes.mark(in.string()), after) << change;
    mark = after;
  }
  // What happens inside a sub-folder is the sub-folder's change.
  const auto sub = changes.mark((in / "sub").string());
  test::write_file(in / "sub" / "d.wav", "d");
  EXPECT_EQ(changes.mark(in.string()), mark);
  EXPECT_NE(changes.mark((in / "sub").string()), sub);

  // Another folder put in its place, or none at all.
  fs::rename(in, dir / "old");
  fs::create_directories(in);
  const auto replaced = changes.mark(in.string());
  EXPECT_NE(replaced, mark);
  EXPECT_EQ(changes.mark(in.string()), replaced);
  fs::remove(in);
  EXPECT_EQ(changes.mark(in.string()), std::unexpected(Unwatched::Unwatchable));
}

// Each mark holds one of the kernel's watches, which every program of the user shares.
TEST(FolderChanges, NoMoreMarksThanGivenAndAForgottenFolderGivesItsMarkBack) {
  test::TempDir dir;
  for (const char* name : {"a", "b", "c"}) fs::create_directories(dir / name);
  test::write_file(dir / "file.wav", "x");
  const size_t before = test::inotify_watches_held();
  FolderChanges changes(2);
  const auto a = changes.mark((dir / "a").string());
  const auto b = changes.mark((dir / "b").string());
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(changes.mark((dir / "c").string()), std::unexpected(Unwatched::OutOfMarks));
  EXPECT_EQ(changes.mark((dir / "file.wav").string()), std::unexpected(Unwatched::Unwatchable));
  EXPECT_EQ(changes.mark((dir / "b").string()), b);  // a folder watched already keeps its mark
  EXPECT_EQ(test::inotify_watches_held() - before, 2u);

  changes.forget((dir / "a").string());
  EXPECT_EQ(test::inotify_watches_held() - before, 1u);
  const auto c = changes.mark((dir / "c").string());
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(changes.mark((dir / "c").string()), c);
  EXPECT_EQ(changes.mark((dir / "a").string()), std::unexpected(Unwatched::OutOfMarks));
}

// A watched tree asks for its folders' marks together: those that need a watch all get one, or none does,
// so a tree that cannot be watched whole holds none meanwhile. A folder reached by two paths takes one.
TEST(FolderChanges, ATreesFoldersTakeTheirMarksAllOrNone) {
  test::TempDir dir;
  for (const char* name : {"a", "b", "c", "d"}) fs::create_directories(dir / name);
  fs::create_directory_symlink(dir / "b", dir / "b-link");
  const size_t before = test::inotify_watches_held();
  FolderChanges changes(3);
  ASSERT_TRUE(changes.mark((dir / "a").string()).has_value());

  const std::vector<std::string> too_many{(dir / "a").string(), (dir / "b").string(), (dir / "c").string(),
                                          (dir / "d").string()};
  const auto refused = changes.marks(too_many);
  ASSERT_EQ(refused.size(), 4u);
  EXPECT_TRUE(refused[0].has_value());  // watched already
  for (size_t at = 1; at < 4; ++at) EXPECT_EQ(refused[at], std::unexpected(Unwatched::OutOfMarks)) << at;
  EXPECT_EQ(test::inotify_watches_held() - before, 1u);

  const std::vector<std::string> fitting{(dir / "b").string(), (dir / "b-link").string(),
                                         (dir / "c").string()};
  const auto taken = changes.marks(fitting);
  for (size_t at = 0; at < 3; ++at) {
    ASSERT_TRUE(taken[at].has_value()) << at;
    EXPECT_EQ(changes.mark(fitting[at]), taken[at]) << at;
  }
  EXPECT_EQ(test::inotify_watches_held() - before, 3u);
}

}  // namespace
}  // namespace zaltrin::platform
