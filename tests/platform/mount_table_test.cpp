#include "platform/mount_table.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/mount_namespace.h"
#include "support/temp_dir.h"

namespace zaltrin::platform {
namespace {

// Optional fields before the "-", a mount point with a blank (written \040), a mount over another at the
// same point, and lines that do not read.
constexpr std::string_view MOUNT_INFO =
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "40 27 0:45 / /mnt/my\\040share rw,relatime - nfs4 server:/export rw,vers=4.2\n"
    "41 27 0:46 / /mnt/box rw shared:7 master:2 - fuse.sshfs user@host: rw\n"
    "42 41 0:47 / /mnt/box rw - cifs //host/box rw\n"
    "43 27 0:48 /sub /mnt/boxes rw - tmpfs tmpfs rw\n"
    "not a mount\n"
    "44 27 0:49 / /mnt/short rw -\n";

TEST(MountTable, ReadsTheKernelsTable) {
  const std::vector<Mount> mounts = parse_mount_info(MOUNT_INFO);
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[0].device, "254:0");
  EXPECT_EQ(mounts[1].point, "/mnt/my share");
  EXPECT_EQ(mounts[1].type, "nfs4");
  EXPECT_EQ(mounts[2].type, "fuse.sshfs");

  const struct {
    const char* path;
    const char* device;  // of the mount that holds it
  } cases[] = {
      {"/", "254:0"},
      {"/home/user/rec.wav", "254:0"},
      {"/mnt/my share", "0:45"},
      {"/mnt/my share/in/rec.wav", "0:45"},
      {"/mnt/my shares/rec.wav", "254:0"},  // not a folder of the mount point
      {"/mnt/box/rec.wav", "0:47"},         // the mount listed last lies on top
      {"/mnt/boxes/rec.wav", "0:48"},
      {"/mnt/bo", "254:0"},
  };
  for (const auto& c : cases) {
    const auto mount = mount_holding(mounts, c.path);
    ASSERT_TRUE(mount.has_value()) << c.path;
    EXPECT_EQ(mount->device, c.device) << c.path;
  }
  EXPECT_FALSE(mount_holding({}, "/a").has_value());
}

TEST(MountTable, NormalPathsAreResolvedByText) {
  EXPECT_EQ(normal_path(""), "");
  EXPECT_EQ(normal_path("/"), "/");
  EXPECT_EQ(normal_path("//mnt///share/./in/"), "/mnt/share/in");
  EXPECT_EQ(normal_path("/mnt/share/../box/rec.wav"), "/mnt/box/rec.wav");
  EXPECT_EQ(normal_path("/../.."), "/");
  EXPECT_EQ(normal_path("/mnt/a\\b"), "/mnt/a\\b");
  EXPECT_EQ(normal_path("in/rec.wav"), std::filesystem::current_path().string() + "/in/rec.wav");
}

TEST(MountTable, OnlyLocalDisksAndMemoryAlwaysAnswer) {
  for (const char* type : {"ext4", "xfs", "btrfs", "vfat", "exfat", "ntfs3", "tmpfs", "overlay"})
    EXPECT_FALSE(may_stop_answering(type)) << type;
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse", "fuse.sshfs", "fuseblk", "9p", "davfs", ""})
    EXPECT_TRUE(may_stop_answering(type)) << type;
}

// A mount made after the table was first read is known at the next question, and so is its going.
TEST(MountTable, FollowsTheMountsOfItsNamespace) {
  test::TempDir home;
  const std::filesystem::path folder = home / "mounted";
  std::filesystem::create_directories(folder);
  test::ThreadMountNamespace own;
  if (auto why = own.enter()) GTEST_SKIP() << *why;
  MountTable table;
  const auto before = table.mount_of((folder / "rec.wav").string());
  ASSERT_TRUE(before.has_value());
  EXPECT_NE(before->point, folder.string());

  if (::mount("zaltrin-test", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "mount -t tmpfs: " << std::strerror(errno);
  const auto mounted = table.mount_of((folder / "rec.wav").string());
  ASSERT_TRUE(mounted.has_value());
  EXPECT_EQ(mounted->point, folder.string());
  EXPECT_EQ(mounted->type, "tmpfs");

  ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  const auto after = table.mount_of((folder / "rec.wav").string());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->device, before->device);
}

// Where a path leads: links followed as the kernel follows them ("..", after a link, goes up from where the
// link led), a loop given up past the bound, and what cannot be looked at taken by its text.
TEST(MountTable, ReachFollowsLinksAsTheKernelDoes) {
  test::TempDir home;
  const std::filesystem::path root = std::filesystem::canonical(home.path());
  std::filesystem::create_directories(root / "b" / "c" / "d");
  std::filesystem::create_directories(root / "a");
  std::filesystem::create_symlink(root / "b" / "c" / "d", root / "a" / "deep");
  std::filesystem::create_symlink("deep/../d", root / "a" / "relative");
  std::filesystem::create_symlink("loop", root / "loop");
  MountTable table;
  const struct {
    std::filesystem::path asked;
    std::filesystem::path reached;
  } cases[] = {
      {root / "a" / "deep" / ".." / "x.wav", root / "b" / "c" / "x.wav"},
      {root / "a" / "relative" / "x.wav", root / "b" / "c" / "d" / "x.wav"},
      {root / "loop" / "x.wav", root / "loop" / "x.wav"},
      {root / "none" / ".." / "y.wav", root / "y.wav"},
      {root / "a" / "." / "z.wav", root / "a" / "z.wav"},
  };
  for (const auto& c : cases) {
    const auto reached = table.reach(c.asked.string());
    EXPECT_EQ(reached.path, c.reached.string()) << c.asked;
    EXPECT_TRUE(reached.mount.has_value()) << c.asked;
  }
}

}  // namespace
}  // namespace zaltrin::platform
