#include "storage/files/long_path.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/mount_namespace.h"
#include "support/other_account.h"
#include "support/refused_calls.h"
#include "support/temp_dir.h"
#include "util/os_error.h"

namespace zaltrin::storage {
namespace {

// Only '/' separates: a backslash and a drive's colon are parts of a name, as the file system takes them.
TEST(LongPath, FileNameTextTakesTheLastNormalComponent) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/u/rec/talk.mp3", "talk.mp3"},
      {"/home/u/rec/talk.mp3//", "talk.mp3"},
      {"dir/./", "dir"},
      {"talk.wav", "talk.wav"},
      {"/w/x\\.wav", "x\\.wav"},
      {"/w/back\\slash.wav", "back\\slash.wav"},
      {"/w/REC.WAV\\", "REC.WAV\\"},
      {"C:\\Rec\\talk.mp3", "C:\\Rec\\talk.mp3"},
      {"/", "/"},  // no file name: the whole text
      {"", ""},
      {"/a/b/..", "/a/b/.."},
      {".", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_text(c.path), c.name) << c.path;
}

TEST(LongPath, ParentOfKeepsTheRoot) {
  const struct {
    const char* path;
    std::optional<std::string_view> parent;
  } cases[] = {
      {"/home/u/a.wav", "/home/u"},
      {"/home/u/./a.wav/", "/home/u"},
      {"/w/back\\slash.wav", "/w"},
      {"/a.wav", "/"},
      {"a.wav", ""},
      {"./a.wav", "."},
      {"/a/b/..", "/a/b"},
      {"C:\\a.wav", ""},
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

// Linux tells names apart by their letter case (/Rec and /rec are two folders), and only '/' separates
// them (a backslash is a character of a name).
TEST(LongPath, PathKeysAndInsideFolder) {
  EXPECT_EQ(normalize_path_key("C:/Rec/"), "C:/Rec");
  EXPECT_EQ(normalize_path_key("c:\\rec\\"), "c:\\rec\\");
  EXPECT_EQ(normalize_path_key("/Home/ЗАПИСИ//"), "/Home/ЗАПИСИ");
  const struct {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {
      {"/rec/a.wav", "/rec", true},
      {"/rec/a.wav", "/rec/", true},
      {"/rec", "/rec", true},
      {"/REC/a.wav", "/rec", false},
      {"/record/a.wav", "/rec", false},
      {"/rec/a.wav", "  ", false},
      {"/rec/a.wav", "", false},
      {"/other/a.wav", "/rec", false},
      {"/записи/a.wav", "/Записи", false},
      {"/rec\\old/a.wav", "/rec", false},
      {"/rec/a.wav", "/rec\\", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_inside_folder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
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

// A folder that lets a name be added but not removed (append-only) refuses the rename whichever way it is
// tried: the file stays under its old name alone, and no second name is left behind.
TEST(LongPath, ARenameOutOfAnAppendOnlyFolderFailsAndLeavesNoSecondName) {
  for (const auto method :
       {NoReplaceMethod::Rename, NoReplaceMethod::Link, NoReplaceMethod::LookThenRename}) {
    SCOPED_TRACE(static_cast<int>(method));
    test::TempDir dir;
    test::write_file(dir / "in" / "rec.wav", "recording");
    std::filesystem::create_directories(dir / "aside");
    test::AppendOnly append_only(dir / "in");
    if (append_only.unavailable_reason()) GTEST_SKIP() << *append_only.unavailable_reason();
    auto moved = rename_without_replacing((dir / "in" / "rec.wav").string(),
                                          (dir / "aside" / "rec.wav").string(), method);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), EPERM);
    EXPECT_EQ(test::read_file(dir / "in" / "rec.wav"), "recording");
    EXPECT_FALSE(std::filesystem::exists(dir / "aside" / "rec.wav"));
  }
}

// A shared sticky folder (1777) whose recording belongs to another account, readable and writable by all:
// the link to it can be made, its old name cannot be removed. The rename fails whichever way it is tried,
// for the account that is not the file's, and leaves no second name behind.
TEST(LongPath, ARenameOfAnotherAccountsFileOutOfAStickyFolderFailsAndLeavesNoSecondName) {
  test::TempDir dir;
  const std::filesystem::path shared = dir / "shared";
  const std::filesystem::path aside = dir / "aside";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(aside);
  test::write_file(shared / "rec.wav", "recording");
  if (::chmod(dir.path().c_str(), 0755) != 0 || ::chmod(shared.c_str(), 01777) != 0 ||
      ::chmod(aside.c_str(), 0777) != 0 || ::chmod((shared / "rec.wav").c_str(), 0666) != 0 ||
      ::chown((shared / "rec.wav").c_str(), test::FOLDER_OWNER, test::FOLDER_OWNER) != 0)
    GTEST_SKIP() << "files cannot be given to another account here (it takes root)";
  for (const auto method :
       {NoReplaceMethod::Rename, NoReplaceMethod::Link, NoReplaceMethod::LookThenRename}) {
    SCOPED_TRACE(static_cast<int>(method));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setresgid(test::OTHER_ACCOUNT, test::OTHER_ACCOUNT, test::OTHER_ACCOUNT) != 0 ||
          ::setresuid(test::OTHER_ACCOUNT, test::OTHER_ACCOUNT, test::OTHER_ACCOUNT) != 0)
        ::_exit(100);
      auto moved =
          rename_without_replacing((shared / "rec.wav").string(), (aside / "rec.wav").string(), method);
      ::_exit(moved ? 0 : moved.error());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EPERM);
    EXPECT_EQ(test::read_file(shared / "rec.wav"), "recording");
    EXPECT_FALSE(std::filesystem::exists(aside / "rec.wav"));
  }
}

// A rename on a share that does not answer (a FUSE mount whose server never reads a request) holds up no
// rename into another folder, whichever way that one is made.
TEST(LongPath, ARenameOnAShareThatDoesNotAnswerHoldsUpNoOtherFolder) {
  test::TempDir dir;
  const std::filesystem::path share = dir / "share";
  std::filesystem::create_directories(share);
  test::DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  std::thread held([&] {
    ::pthread_setname_np(::pthread_self(), "held-rename");
    for (const auto method :
         {NoReplaceMethod::Rename, NoReplaceMethod::Link, NoReplaceMethod::LookThenRename})
      EXPECT_FALSE(rename_without_replacing((share / "a.wav").string(), (share / "b.wav").string(), method));
  });
  EXPECT_TRUE(test::eventually(
      [] { return std::ranges::count(test::threads_waiting_on_fuse(::getpid()), "held-rename") > 0; }));

  auto local = std::async(std::launch::async, [&] {
    for (const auto method :
         {NoReplaceMethod::Rename, NoReplaceMethod::Link, NoReplaceMethod::LookThenRename}) {
      test::write_file(dir / "in" / "rec.wav", "recording");
      EXPECT_TRUE(
          rename_without_replacing((dir / "in" / "rec.wav").string(), (dir / "out.wav").string(), method));
      EXPECT_EQ(test::read_file(dir / "out.wav"), "recording");
      std::filesystem::remove(dir / "out.wav");
    }
  });
  // The renames above wait for nothing but the disk; a lock held across the share's call would hold them
  // until the share is cut off, below.
  EXPECT_EQ(local.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  dead.cut();
  local.get();
  held.join();
}

// A share that refuses the rename that keeps its target (EINVAL) and hard links with EACCES (sftp to a
// FAT disk) but renames and unlinks: the rename takes the look then the rename, and still replaces nothing.
TEST(LongPath, AShareThatRefusesLinksWithEaccesStillRenames) {
  test::TempDir dir;
  test::write_file(dir / "from", "new");
  test::write_file(dir / "taken", "old");
  std::optional<std::string> refused;
  std::expected<void, int> onto_taken;
  std::expected<void, int> onto_free;
  std::thread share([&] {
    refused = test::refuse_calls_on_this_thread({{SYS_renameat2, EINVAL}, {SYS_linkat, EACCES}});
    if (refused) return;
    onto_taken = rename_without_replacing((dir / "from").string(), (dir / "taken").string());
    onto_free = rename_without_replacing((dir / "from").string(), (dir / "free").string());
  });
  share.join();
  if (refused) GTEST_SKIP() << *refused;
  EXPECT_EQ(onto_taken, std::unexpected(EEXIST));
  EXPECT_EQ(test::read_file(dir / "taken"), "old");
  EXPECT_TRUE(onto_free.has_value());
  EXPECT_EQ(test::read_file(dir / "free"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "from"));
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
