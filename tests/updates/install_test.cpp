/*
 * Checks that installing an update package either replaces the whole installation or leaves it as
 * it was. The fixture builds an "old" installation and a "new" source tree, and snapshots the old
 * one for comparison. Tests pack the source or write a faulty archive, pass it to install_package
 * as a descriptor, and inspect the installation and its sibling trees. Rename steps are replaced
 * by functions returning chosen errno values, so swap failures need no special file system.
 * Further tests cover the target check, a full disk and the removal of replaced trees.
 */
#include "updates/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/archives.h"
#include "support/small_folder.h"
#include "support/temp_dir.h"
#include "update_fixtures.h"

namespace zaltrin::updates {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, so the sibling trees of one test cannot be seen by
// another.
class InstallFolder : public ::testing::Test {
 protected:
  InstallFolder() {
    fixtures::make_install(install, "old");
    fixtures::make_install(dir / "source", "new");
    before = fixtures::tree_of(install);
  }

  // Installs whatever archive is at package; install_new first packs the source tree there.
  std::expected<fs::path, InstallError> install_from(const fs::path& package, const RenameSteps& steps) {
    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto result = install_package(fd, install, steps);
    ::close(fd);
    return result;
  }

  std::expected<fs::path, InstallError> install_new(const RenameSteps& steps = system_rename_steps()) {
    fixtures::pack_folder(dir / "source", package);
    return install_from(package, steps);
  }

  // Besides the old content, this demands that the half-made new tree is gone.
  void expect_unchanged() {
    EXPECT_EQ(fixtures::tree_of(install), before);
    EXPECT_FALSE(fs::exists(sibling_tree(install, NEW_TREE_SUFFIX)));
  }

  // Declared first because install and package are built from it, and destroyed last.
  test::TempDir dir;
  fs::path install = dir / "zaltrin";
  fs::path package = dir / "pkg.tar.xz";
  std::map<std::string, std::string> before;
};

// Stands for a file system without the exchanging rename; this errno sends the installer to its
// two plain renames.
int unsupported(const fs::path&, const fs::path&) {
  return EINVAL;
}

TEST_F(InstallFolder, WithoutExchangeTwoRenamesDoTheSwap) {
  RenameSteps steps = system_rename_steps();
  steps.exchange = unsupported;
  auto installed = install_new(steps);
  ASSERT_TRUE(installed.has_value()) << installed.error().text;
  EXPECT_EQ(*installed, install / "bin" / "zaltrin");
  EXPECT_EQ(fixtures::tree_of(install), fixtures::tree_of(dir / "source"));
  // The replaced tree is kept beside the installation after the swap.
  EXPECT_EQ(fixtures::tree_of(sibling_tree(install, OLD_TREE_SUFFIX)), before);
}

// Rename 1 moves the installation aside, rename 2, which would put the new tree in place, gets
// EACCES, and rename 3 moves the old one back. Hence the count of 3 and no old tree left over.
TEST_F(InstallFolder, ASecondRenameThatFailsIsRolledBack) {
  RenameSteps steps = system_rename_steps();
  steps.exchange = unsupported;
  int renames = 0;
  // Copied before steps.rename is replaced; the lambda would otherwise call itself.
  const auto real_rename = steps.rename;
  steps.rename = [&](const fs::path& from, const fs::path& to) {
    return ++renames == 2 ? EACCES : real_rename(from, to);
  };
  auto installed = install_new(steps);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().fault, InstallFault::Swap);
  EXPECT_EQ(renames, 3);
  expect_unchanged();
  EXPECT_FALSE(fs::exists(sibling_tree(install, OLD_TREE_SUFFIX)));
}

TEST_F(InstallFolder, AnExchangeThatFailsOtherwiseChangesNothing) {
  RenameSteps steps = system_rename_steps();
  // EXDEV, unlike EINVAL, does not lead to the two renames: the installation ends with a Swap
  // fault.
  steps.exchange = [](const fs::path&, const fs::path&) { return EXDEV; };
  auto installed = install_new(steps);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().fault, InstallFault::Swap);
  expect_unchanged();
}

TEST_F(InstallFolder, PackagesThatAreNotAWholeInstallationAreRefused) {
  struct Case {
    std::vector<test::TarEntry> entries;
    std::string expected;
  };
  using Type = test::TarEntry::Type;
  const test::TarEntry program{"bin/zaltrin", "new", Type::File, "", 0755};
  const test::TarEntry marker{std::string(PACKAGE_MARKER_NAME), "", Type::File};
  // The first two cases each lack one required entry; the other two are complete but carry an
  // additional entry that must be refused.
  const Case cases[] = {
      {{marker}, "the update package holds no program bin/zaltrin"},
      {{program}, "the update package holds no .zaltrin-package"},
      {{marker, program, {"lib/evil", "", Type::Symlink, "/etc/passwd"}},
       "the update package cannot be unpacked: refused archive entry lib/evil: not a regular file or folder"},
      {{marker, program, {"../outside", "x"}},
       "the update package cannot be unpacked: refused archive entry ../outside: its path leads outside the "
       "folder"},
  };
  for (const auto& c : cases) {
    // libarchive writes xz as it writes bzip2: the test archives come from the shared writer.
    test::write_tar_xz(package, c.entries);
    // Uses install_from because install_new would overwrite the archive with a good one.
    auto installed = install_from(package, system_rename_steps());
    ASSERT_FALSE(installed.has_value()) << c.expected;
    EXPECT_EQ(installed.error().text, c.expected);
    expect_unchanged();
    // The new tree lies directly in dir, so "../outside" unpacked from it would land here.
    EXPECT_FALSE(fs::exists(dir / "outside"));
  }
}

TEST_F(InstallFolder, OnlyAWritablePackagedInstallationIsATarget) {
  EXPECT_TRUE(check_install_target(install).has_value());
  fs::remove(install / PACKAGE_MARKER_NAME);
  EXPECT_EQ(check_install_target(install).error().fault, InstallFault::NotPackaged);
  // An empty path is answered like an installation without the marker.
  EXPECT_EQ(check_install_target(fs::path()).error().fault, InstallFault::NotPackaged);
}

// Another user's installation (the test runs as root: the check runs in a child as "nobody").
TEST_F(InstallFolder, AnInstallationThisUserCannotWriteIsRefused) {
  // mkdtemp creates the folder with mode 0700; "nobody" could not even reach the installation, and
  // the check would not get as far as its write rights.
  fs::permissions(dir.path(), fs::perms(0755));
  if (::geteuid() != 0) {
    fs::permissions(install, fs::perms(0555));
    auto checked = check_install_target(install);
    // Put back before the assertions, which may return early: TempDir restores rights only on its
    // top folder and could not empty a read-only one below it.
    fs::permissions(install, fs::perms(0755));
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().fault, InstallFault::NotWritable);
    return;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Dropping root cannot be undone, so it happens in a child. The child reports through the pipe
  // and leaves with _exit, which keeps the fixture's destructor from running there and deleting
  // the parent's files.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    int fault = -1;
    // The group goes first; after setuid the process has no right to change it. If either call
    // fails, -1 is sent.
    if (::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
      auto checked = check_install_target(install);
      // 100 reports that the check accepted the installation.
      fault = checked ? 100 : static_cast<int>(checked.error().fault);
    }
    (void)!::write(fds[1], &fault, sizeof fault);
    ::_exit(0);
  }
  ::close(fds[1]);
  int fault = -2;
  // The parent has closed its write end, so a child that dies without writing makes read return 0
  // and fail here instead of blocking.
  ASSERT_EQ(::read(fds[0], &fault, sizeof fault), static_cast<ssize_t>(sizeof fault));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(fault, static_cast<int>(InstallFault::NotWritable));
}

// A package that does not fit beside the installation: the unpacking fails with the file system's text
// (not a program cut short and padded with zeros), the installation stays and "<install>.new" goes.
TEST(InstallFullDisk, APackageThatFillsTheDiskLeavesTheInstallationAsItWas) {
  test::TempDir dir;
  // 1 MiB of content against a folder of 256 KiB, so it cannot fit under either a tmpfs or a
  // per-file limit.
  fixtures::make_install(dir / "source", test::pattern_bytes(1 << 20));
  const fs::path package = dir / "pkg.tar.xz";
  // Packed before SmallFolder exists, because its file-size limit would apply to writes in dir
  // too.
  fixtures::pack_folder(dir / "source", package);
  test::SmallFolder folder(256 * 1024);
  if (folder.kind() == test::SmallFolder::Kind::None) GTEST_SKIP() << folder.unavailable_reason();
  const fs::path install = folder / "zaltrin";
  fixtures::make_install(install, "old");
  const auto before = fixtures::tree_of(install);

  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto installed = install_package(fd, install);
  ::close(fd);
  ASSERT_FALSE(installed.has_value()) << folder.describe();
  EXPECT_EQ(installed.error().fault, InstallFault::Unpack);
  // full_error gives the text for the kind of folder in use, so one comparison serves both.
  EXPECT_EQ(installed.error().text, "the update package cannot be unpacked: " + folder.full_error());
  EXPECT_EQ(fixtures::tree_of(install), before);
  EXPECT_FALSE(fs::exists(sibling_tree(install, NEW_TREE_SUFFIX)));
}

TEST_F(InstallFolder, StartUpRemovesOnlyReplacedInstallations) {
  const fs::path old = sibling_tree(install, OLD_TREE_SUFFIX);
  const fs::path fresh = sibling_tree(install, NEW_TREE_SUFFIX);
  fixtures::make_install(old, "older");
  fixtures::make_install(fresh, "half", false);  // no marker: not known to be ours
  // An installation that no update package made (a system package's /usr) has no siblings of ours.
  fs::rename(install / PACKAGE_MARKER_NAME, dir / "marker");
  // First call, without the marker: even the old tree must stay.
  remove_replaced_install(install);
  EXPECT_TRUE(fs::exists(old / "bin" / "zaltrin"));
  fs::rename(dir / "marker", install / PACKAGE_MARKER_NAME);

  // With the marker back, the old tree goes, while the unmarked new one still stays.
  remove_replaced_install(install);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(fresh / "bin" / "zaltrin"));
  EXPECT_EQ(fixtures::tree_of(install), before);
}

}  // namespace
}  // namespace zaltrin::updates
