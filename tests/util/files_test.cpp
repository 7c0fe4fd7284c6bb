#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/fuse_mounts.h"
#include "support/killed_write.h"
#include "support/named_pipe.h"
#include "support/other_account.h"
#include "support/small_folder.h"
#include "support/temp_dir.h"

namespace zaltrin::util {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(WriteWholeFile, CreatesAndReplacesKeepingThePermissionsAndNoTemporaryFile) {
  test::TempDir dir;
  const fs::path target = dir / "out.txt";
  ASSERT_TRUE(write_whole_file(target, "first").has_value());
  EXPECT_EQ(read_file(target), "first");

  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_whole_file(target, "second, longer").has_value());
  EXPECT_EQ(read_file(target), "second, longer");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_TRUE(write_whole_file(target, "").has_value());
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.txt"});

  // A target name of the longest length: the temporary name beside it is short.
  const std::string longest(FILE_NAME_MAX_BYTES, 'n');
  ASSERT_TRUE(write_whole_file(dir / longest, "x").has_value());
  EXPECT_EQ(read_file(dir / longest), "x");
}

TEST(WriteWholeFile, AFailureLeavesWhatStoodThereAndNoTemporaryFile) {
  test::TempDir dir;
  fs::create_directories(dir / "a folder");
  write_file(dir / "a folder" / "inside", "kept");
  auto folder = write_whole_file(dir / "a folder", "bytes");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir / "a folder" / "inside"), "kept");

  auto missing = write_whole_file(dir / "missing" / "out.txt", "bytes");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a folder"});
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// An export whose target is a link replaces the file at the end of the link chain, in that file's own
// folder, and keeps its mode; the links stay links.
TEST(WriteWholeFile, WritesThroughSymbolicLinksKeepingTheLinkedFilesMode) {
  test::TempDir dir;
  const fs::path out = dir / "out";
  const fs::path elsewhere = dir / "elsewhere";
  write_file(elsewhere / "real.txt", "old");
  ASSERT_EQ(::chmod((elsewhere / "real.txt").c_str(), 0604), 0);
  fs::create_directories(out);
  fs::create_symlink("../elsewhere/real.txt", out / "hop.txt");  // relative to the link's folder
  fs::create_symlink(out / "hop.txt", out / "export.txt");

  ASSERT_TRUE(write_whole_file(out / "export.txt", "new").has_value());
  EXPECT_TRUE(fs::is_symlink(out / "export.txt"));
  EXPECT_TRUE(fs::is_symlink(out / "hop.txt"));
  EXPECT_EQ(read_file(elsewhere / "real.txt"), "new");
  EXPECT_EQ(mode_of(elsewhere / "real.txt"), 0604u);
  EXPECT_EQ(names_in(out), (std::set<std::string>{"export.txt", "hop.txt"}));
  EXPECT_EQ(names_in(elsewhere), std::set<std::string>{"real.txt"});

  // A dangling link: the file it names is created.
  fs::create_symlink("made.txt", out / "dangling.txt");
  ASSERT_TRUE(write_whole_file(out / "dangling.txt", "made").has_value());
  EXPECT_TRUE(fs::is_symlink(out / "dangling.txt"));
  EXPECT_EQ(read_file(out / "made.txt"), "made");

  // A loop of links is refused and leaves the links as they were.
  fs::create_symlink("loop-b", out / "loop-a");
  fs::create_symlink("loop-a", out / "loop-b");
  auto looped = write_whole_file(out / "loop-a", "x");
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(out / "loop-a"));
  EXPECT_EQ(names_in(out),
            (std::set<std::string>{"dangling.txt", "export.txt", "hop.txt", "loop-a", "loop-b", "made.txt"}));
}

// A Unix socket's file at path, left behind when the socket is closed.
void make_socket_file(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// Renaming over a named pipe, a socket or a device would put a regular file in its place: a target that
// is one, itself or at the end of the user's own link, is refused by name and left as it was.
TEST(WriteWholeFile, RefusesToReplaceWhatIsNotARegularFile) {
  test::TempDir dir;
  const fs::path pipes = dir / "pipes";
  test::make_named_pipe(pipes / "pipe");
  const fs::path out = dir / "out";
  fs::create_directories(out);
  fs::create_symlink(pipes / "pipe", out / "to-pipe.txt");
  fs::create_symlink("to-pipe.txt", out / "to-link-to-pipe.txt");
  make_socket_file(pipes / "socket");
  fs::create_symlink(pipes / "socket", out / "to-socket.txt");
  const struct {
    fs::path target;
    fs::path refused;  // the end of the link chain
  } cases[] = {
      {pipes / "pipe", pipes / "pipe"},
      {out / "to-pipe.txt", pipes / "pipe"},
      {out / "to-link-to-pipe.txt", pipes / "pipe"},
      {out / "to-socket.txt", pipes / "socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto written = write_whole_file(c.target, "the export");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "refused to replace what is not a regular file: " + c.refused.string());
  }
  EXPECT_TRUE(fs::is_fifo(pipes / "pipe"));
  EXPECT_TRUE(fs::is_socket(pipes / "socket"));
  EXPECT_EQ(names_in(pipes), (std::set<std::string>{"pipe", "socket"}));
  EXPECT_EQ(names_in(out), (std::set<std::string>{"to-link-to-pipe.txt", "to-pipe.txt", "to-socket.txt"}));
}

// A write of 64 MiB cut short by a crash; answers the temporary file's name.
std::string temp_file_of_a_killed_write(const fs::path& target, const fs::path& temp_folder) {
  const std::string bytes = test::pattern_bytes(64 << 20);
  return test::file_left_by_a_killed_write(temp_folder, [&] { (void)write_whole_file(target, bytes); });
}

// Only what write_whole_file names its temporary files goes; users' files that look alike stay.
TEST(RemoveLeftoverTempFiles, RemovesOnlyOurTemporaryFilesDirectlyInTheFolder) {
  test::TempDir dir;
  const fs::path out = dir / "out";
  const std::string crashed = temp_file_of_a_killed_write(out / "export.txt", out);
  EXPECT_TRUE(is_whole_file_temp_name(crashed)) << crashed;
  const std::vector<std::string> ours = {".zaltrin-0123456789abcdef.tmp", ".zaltrin-ffffffffffffffff.tmp"};
  const std::vector<std::string> users = {
      ".zaltrin-xyz.tmp.txt",          ".zaltrin-0123456789ABCDEF.tmp",
      ".zaltrin-0123456789abcde.tmp",  ".zaltrin-0123456789abcdef0.tmp",
      "zaltrin-0123456789abcdef.tmp",  ".zaltrin-0123456789abcdef.tmp.txt",
      ".zaltrin-0123456789abcdeg.tmp", "report.tmp"};
  for (const auto& name : ours) write_file(out / name, "left by a crash");
  for (const auto& name : users) write_file(out / name, "the user's");
  write_file(out / "sub" / ours[0], "in a subfolder");
  fs::create_directories(out / ".zaltrin-aaaaaaaaaaaaaaaa.tmp");  // a folder of that name
  write_file(dir / "target", "linked");
  fs::create_symlink(dir / "target", out / ".zaltrin-bbbbbbbbbbbbbbbb.tmp");  // a link of that name

  // The names write_whole_file makes are the ones recognised.
  for (const auto& name : ours) EXPECT_TRUE(is_whole_file_temp_name(name)) << name;
  for (const auto& name : users) EXPECT_FALSE(is_whole_file_temp_name(name)) << name;

  remove_leftover_temp_files(out);
  EXPECT_FALSE(fs::exists(out / crashed));
  std::set<std::string> expected(users.begin(), users.end());
  expected.insert({"sub", ".zaltrin-aaaaaaaaaaaaaaaa.tmp", ".zaltrin-bbbbbbbbbbbbbbbb.tmp"});
  EXPECT_EQ(names_in(out), expected);
  EXPECT_EQ(names_in(out / "sub"), std::set<std::string>{ours[0]});
  EXPECT_EQ(read_file(dir / "target"), "linked");

  remove_leftover_temp_files(dir / "missing");  // nothing to list: nothing happens
}

// A write onto a link makes its temporary file beside the linked file, on whatever file system holds
// it; the clean-up looks beside the end of each link chain in the folder as well.
TEST(RemoveLeftoverTempFiles, AlsoBesideTheFilesTheFoldersLinksLeadTo) {
  test::TempDir dir;
  const fs::path out = dir / "out";
  const fs::path elsewhere = dir / "elsewhere";
  write_file(elsewhere / "real.txt", "the user's");
  fs::create_directories(out);
  fs::create_symlink("../elsewhere/real.txt", out / "hop.txt");
  fs::create_symlink("hop.txt", out / "export.txt");
  const std::string crashed = temp_file_of_a_killed_write(out / "export.txt", elsewhere);
  EXPECT_TRUE(is_whole_file_temp_name(crashed)) << crashed;
  const std::string ours = ".zaltrin-0123456789abcdef.tmp";
  const std::string look_alike = ours + ".txt";
  write_file(elsewhere / look_alike, "the user's");
  fs::create_symlink("../not-yet/made.txt", out / "dangling.txt");  // a write would create made.txt
  write_file(dir / "not-yet" / ours, "left by a crash");
  write_file(dir / "unlinked" / ours, "no link of the folder leads here");

  remove_leftover_temp_files(out);
  EXPECT_EQ(names_in(elsewhere), (std::set<std::string>{"real.txt", look_alike}));
  EXPECT_EQ(read_file(elsewhere / "real.txt"), "the user's");
  EXPECT_EQ(names_in(out), (std::set<std::string>{"dangling.txt", "export.txt", "hop.txt"}));
  EXPECT_TRUE(names_in(dir / "not-yet").empty());
  EXPECT_EQ(names_in(dir / "unlinked"), std::set<std::string>{ours});
}

// A folder's first use is worked on once, whichever path reaches it: a link to it, or "folder/.", finds
// the work done. Another folder has its own; a folder not there yet gets it once it is there, and a folder
// made again where a removed one was (often on the same inode) is a new folder.
TEST(OncePerFolder, WorksOnEachFolderOnceWhateverPathReachesIt) {
  test::TempDir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(dir / "out", dir / "link");
  OncePerFolder once;
  std::vector<std::string> worked;
  const auto use = [&](const fs::path& folder) {
    once.run(folder, [&] { worked.push_back(folder.string()); });
  };
  for (const fs::path& folder : {dir / "out", dir / "link", dir / "out" / ".", dir / "other", dir / "later"})
    use(folder);
  fs::create_directories(dir / "later");
  use(dir / "later");
  use(dir / "out");
  fs::remove(dir / "later");
  fs::create_directories(dir / "later");
  use(dir / "later");
  EXPECT_EQ(worked, (std::vector<std::string>{(dir / "out").string(), (dir / "other").string(),
                                              (dir / "later").string(), (dir / "later").string()}));
}

bool kernel_guards_links() {
  return read_file("/proc/sys/fs/protected_symlinks").starts_with("1");
}

// In a sticky world-writable folder (a team's shared output folder, /tmp) a link is followed only when it
// is the process's user's or the folder owner's, as the kernel's protected_symlinks rule has it; the
// writer reads links itself, so the kernel's guard never applies. A refused link leaves the file it
// names untouched, and the start-up clean-up does not follow it either.
TEST(WriteWholeFile, FollowsALinkInASharedFolderOnlyAsTheKernelWould) {
  test::TempDir dir;
  if (auto why = test::links_cannot_be_given_away(dir.path())) GTEST_SKIP() << *why;

  enum class Owner { Me, OtherAccount, FolderOwner };
  struct Case {
    std::string name;
    mode_t folder_mode;
    bool folder_mine;
    Owner link_owner;
    bool followed;
  };
  const std::vector<Case> cases = {
      {"planted in my shared folder", 01777, true, Owner::OtherAccount, false},
      {"planted in a shared folder of another owner", 01777, false, Owner::OtherAccount, false},
      {"mine", 01777, false, Owner::Me, true},
      {"the folder owner's", 01777, false, Owner::FolderOwner, true},
      {"another account's, folder not sticky", 0777, true, Owner::OtherAccount, true},
      {"another account's, folder not world-writable", 01775, true, Owner::OtherAccount, true},
  };
  const std::string temp = ".zaltrin-0123456789abcdef.tmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path shared = dir / c.name;
    const fs::path notes = dir / "targets" / c.name / "notes.txt";
    const fs::path link = shared / "2025-12-14_meeting.txt";
    write_file(notes, "the user's notes");
    fs::create_directories(shared);
    if (!c.folder_mine) {
      ASSERT_EQ(::chown(shared.c_str(), test::FOLDER_OWNER, static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    fs::create_symlink(notes, link);
    const uid_t owner = c.link_owner == Owner::Me            ? ::geteuid()
                        : c.link_owner == Owner::FolderOwner ? test::FOLDER_OWNER
                                                             : test::OTHER_ACCOUNT;
    ASSERT_TRUE(test::give_link_to(link, owner));
    if (kernel_guards_links()) {
      EXPECT_EQ(::access(link.c_str(), F_OK) == 0, c.followed);
    }

    auto written = write_whole_file(link, "the export");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(names_in(shared), std::set<std::string>{"2025-12-14_meeting.txt"});
    if (c.followed) {
      EXPECT_TRUE(written.has_value()) << written.error();
      EXPECT_EQ(read_file(notes), "the export");
    } else {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error(),
                "refused to follow another user's link in a shared folder: " + link.string());
      EXPECT_EQ(read_file(notes), "the user's notes");
      EXPECT_EQ(names_in(notes.parent_path()), std::set<std::string>{"notes.txt"});
    }
    write_file(notes.parent_path() / temp, "left by a crash");
    remove_leftover_temp_files(shared);
    EXPECT_EQ(fs::exists(notes.parent_path() / temp), !c.followed);
  }

  // Every hop of a chain is judged: a link of mine that leads to a planted one is refused at that one.
  const fs::path planted = dir / cases[0].name / "2025-12-14_meeting.txt";
  fs::create_directories(dir / "relay");
  fs::create_symlink(planted, dir / "relay" / "export.txt");
  auto relayed = write_whole_file(dir / "relay" / "export.txt", "the export");
  ASSERT_FALSE(relayed.has_value());
  EXPECT_EQ(relayed.error(), "refused to follow another user's link in a shared folder: " + planted.string());
  EXPECT_EQ(read_file(dir / "targets" / cases[0].name / "notes.txt"), "the user's notes");
}

// A write that fills the folder: the earlier file stays whole under its name, the cut-off bytes go.
void expect_full_folder_keeps_the_old_file(test::SmallFolder& folder) {
  const fs::path target = folder / "2026-12-14_name.txt";
  ASSERT_TRUE(write_whole_file(target, "the earlier good export\n").has_value());
  auto failed = write_whole_file(target, test::pattern_bytes(1 << 20));
  ASSERT_FALSE(failed.has_value()) << folder.describe();
  EXPECT_EQ(failed.error(), folder.full_error());
  EXPECT_EQ(read_file(target), "the earlier good export\n");
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"2026-12-14_name.txt"});
  // The space is there again for a write that fits.
  ASSERT_TRUE(write_whole_file(target, "a later good export\n").has_value());
  EXPECT_EQ(read_file(target), "a later good export\n");
}

TEST(WriteWholeFile, ADiskThatFillsUpKeepsTheEarlierFile) {
  test::SmallFolder folder(64 * 1024);
  if (folder.kind() == test::SmallFolder::Kind::None) GTEST_SKIP() << folder.unavailable_reason();
  expect_full_folder_keeps_the_old_file(folder);
}

TEST(WriteWholeFile, AFileSizeLimitKeepsTheEarlierFile) {
  test::SmallFolder folder(64 * 1024, /*allow_mount=*/false);
  if (folder.kind() == test::SmallFolder::Kind::None) GTEST_SKIP() << folder.unavailable_reason();
  expect_full_folder_keeps_the_old_file(folder);
}

// The try is made in a folder of its own, so it touches nothing of the folder's, a file of the same name
// included, and leaves nothing behind; a folder that cannot be written answers its error.
TEST(FolderTakesName, TriesTheNameAsideAndLeavesTheFolderAsItWas) {
  test::TempDir dir;
  write_file(dir / "out" / "report.txt", "the user's");
  EXPECT_EQ(folder_takes_name(dir / "out", "report.txt"), true);
  EXPECT_EQ(folder_takes_name(dir / "out", "Отчёт: итог?.txt"), true);
  EXPECT_EQ(names_in(dir / "out"), std::set<std::string>{"report.txt"});
  EXPECT_EQ(read_file(dir / "out" / "report.txt"), "the user's");
  EXPECT_EQ(folder_takes_name(dir / "missing", "report.txt"), std::unexpected(ENOENT));
}

TEST(FolderTakesName, AFatCardTakesOnlyThePlainForm) {
  test::TempDir dir;
  test::FatCard card(dir.path());
  if (card.unavailable_reason()) GTEST_SKIP() << "no FAT card: " << *card.unavailable_reason();
  EXPECT_EQ(folder_takes_name(card.root(), "Отчёт.txt"), false);
  EXPECT_EQ(folder_takes_name(card.root(), "a:b.txt"), false);
  EXPECT_EQ(folder_takes_name(card.root(), "a_b.txt"), true);
  EXPECT_TRUE(names_in(card.root()).empty());
}

}  // namespace
}  // namespace zaltrin::util
