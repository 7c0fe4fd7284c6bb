#include "storage/mark/storage_mark.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/unique_fd.h"
#include "storage/copies/copy_to_storage.h"
#include "storage/files/held_files.h"
#include "support/mount_namespace.h"
#include "support/temp_dir.h"
#include "util/uuid.h"

namespace zaltrin::storage {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string mark_temp_name() {
  return std::string(STORAGE_MARKER) + "." + util::uuid_v7() + ".tmp";
}

// Whatever a write of the mark cut short leaves (by a kill, or by a power cut in an earlier version that
// wrote it in place: an empty mark), the folder is given a whole mark when it is chosen; a mark that stands
// whole is kept. What stands under the name and is no file of ours is refused and left.
TEST(StorageMark, AFolderIsGivenAWholeMarkWhateverACutWriteLeft) {
  test::TempDir dir;
  const fs::path folder = dir / "store";
  const struct {
    const char* what;
    std::function<void()> leave;
    bool kept;  // the mark that stood is the answer
  } cases[] = {
      {"nothing", [] {}, false},
      {"an empty mark", [&] { test::write_file(folder / STORAGE_MARKER, ""); }, false},
      {"a mark being written", [&] { test::write_file(folder / mark_temp_name(), "Zaltrin keeps"); }, false},
      {"a whole mark", [&] { test::write_file(folder / STORAGE_MARKER, "its own text\n"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.leave();
    const auto made = ensure_storage_marker_at(folder.string());
    ASSERT_TRUE(made.has_value()) << mark_error_text(made.error());
    EXPECT_EQ(test::read_file(folder / STORAGE_MARKER), *made);
    if (c.kept) {
      EXPECT_EQ(*made, "its own text\n");
    } else {
      EXPECT_TRUE(made->starts_with("Zaltrin keeps its copies of recordings in this folder.")) << *made;
      EXPECT_EQ(*ensure_storage_marker_at(folder.string()), *made);
    }
  }
  for (const auto& [what, plant] : std::vector<std::pair<std::string, std::function<void(const fs::path&)>>>{
           {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
           {"a link", [&](const fs::path& at) { fs::create_symlink(dir / "elsewhere", at); }}}) {
    SCOPED_TRACE(what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    plant(folder / STORAGE_MARKER);
    const auto type = fs::symlink_status(folder / STORAGE_MARKER).type();
    const auto refused = ensure_storage_marker_at(folder.string());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, MarkFailure::NotAMark);
    EXPECT_EQ(mark_error_text(refused.error()), MARK_NAME_TAKEN);
    EXPECT_EQ(fs::symlink_status(folder / STORAGE_MARKER).type(), type);
  }
}

// Another account copies into the folder too: the mark is readable by every account whatever the umask
// of the process that wrote it, and a mark this account wrote under a strict umask before is made so when
// the folder is chosen again.
TEST(StorageMark, TheMarkIsReadableByEveryAccount) {
  test::TempDir dir;
  const mode_t old_umask = ::umask(077);
  ASSERT_TRUE(ensure_storage_marker_at(dir.path().string()));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / STORAGE_MARKER).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::chmod((dir.path() / STORAGE_MARKER).c_str(), 0600), 0);
  ASSERT_TRUE(ensure_storage_marker_at(dir.path().string()));
  ::umask(old_umask);
  ASSERT_EQ(::stat((dir.path() / STORAGE_MARKER).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0444, 0444u);
}

// A mark written on a real ext4 disk is there whole after a power cut right after it.
TEST(StorageMark, AMarkSurvivesAPowerCutWhole) {
  test::TempDir dir;
  test::DiskImage disk(dir.path());
  if (disk.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *disk.unavailable_reason();
  fs::create_directories(disk.root() / "store");
  ASSERT_EQ(disk.flush(), std::nullopt);
  const auto made = ensure_storage_marker_at((disk.root() / "store").string());
  ASSERT_TRUE(made.has_value());
  ASSERT_EQ(disk.power_cut(), std::nullopt);
  EXPECT_EQ(test::read_file(disk.root() / "store" / STORAGE_MARKER), *made);
  EXPECT_EQ(names_in(disk.root() / "store"), std::vector<std::string>{std::string(STORAGE_MARKER)});
}

// Whether the folder at the storage folder's path is the storage folder: by the mark remembered, and while
// none is, by the mark it holds or by being empty (a mark being written that a crash left counts as
// nothing).
TEST(StorageMark, TheFolderIsTheStorageFolderByTheRememberedMark) {
  test::TempDir dir;
  const fs::path folder = dir / "store";
  const std::optional<std::string> none;
  const struct {
    const char* what;
    std::function<void()> make;
    std::optional<std::string> remembered;
    FolderVerdict verdict;
  } cases[] = {
      {"empty, none remembered", [] {}, none, FolderVerdict::New},
      {"a mark being written left, none remembered",
       [&] { test::write_file(folder / mark_temp_name(), "Zaltrin"); }, none, FolderVerdict::New},
      {"a mark, none remembered", [&] { test::write_file(folder / STORAGE_MARKER, "a\n"); }, none,
       FolderVerdict::Itself},
      {"recordings, none remembered", [&] { test::write_file(folder / "rec.wav", "rec"); }, none,
       FolderVerdict::NotItself},
      {"the remembered mark", [&] { test::write_file(folder / STORAGE_MARKER, "a\n"); }, "a\n",
       FolderVerdict::Itself},
      {"another mark", [&] { test::write_file(folder / STORAGE_MARKER, "b\n"); }, "a\n",
       FolderVerdict::NotItself},
      {"empty, a mark remembered", [] {}, "a\n", FolderVerdict::NotItself},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.make();
    const int at = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const auto judged = judge_storage_folder(at, c.remembered);
    ::close(at);
    ASSERT_TRUE(judged.has_value());
    EXPECT_EQ(judged->verdict, c.verdict);
  }
}

// All the database knows of the storage folder tells a drive that is away from the folder that lost its
// mark: the storage folder is a drive's root, and unplugged, its bare mount point stands there on another
// file system. An empty folder that jobs name copies in is never new (the first start after an upgrade,
// no mark remembered yet, the drive away); one holding another mark holds another archive's. Plugged in
// again, it is itself.
TEST(StorageMark, ADrivesBareMountPointIsItsDriveAway) {
  test::TempDir dir;
  test::DiskImage disk(dir.path());
  if (disk.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *disk.unavailable_reason();
  const fs::path store = disk.root();
  auto judge = [&](const KnownStorageFolder& known) {
    platform::UniqueFd at(::open(store.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto judged = judge_storage_folder(at.get(), known);
    EXPECT_TRUE(judged.has_value());
    return judged ? judged->verdict : FolderVerdict::Itself;
  };
  const auto mark = ensure_storage_marker_at(store.string());
  ASSERT_TRUE(mark.has_value());
  std::optional<std::string> drive;
  {
    platform::UniqueFd at(::open(store.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    drive = file_system_of(at.get());
  }
  ASSERT_TRUE(drive.has_value());
  const KnownStorageFolder known{*mark, true, drive};
  EXPECT_EQ(judge(known), FolderVerdict::Itself);

  ASSERT_EQ(disk.unplug(), std::nullopt);
  EXPECT_EQ(judge(known), FolderVerdict::Away);
  EXPECT_EQ(judge({*mark, true, std::nullopt}), FolderVerdict::NotItself);  // its file system not yet known
  EXPECT_EQ(judge({std::nullopt, true, std::nullopt}), FolderVerdict::Away);
  EXPECT_EQ(judge({std::nullopt, false, std::nullopt}), FolderVerdict::New);
  test::write_file(store / STORAGE_MARKER, "another archive's mark\n");
  EXPECT_EQ(judge(known), FolderVerdict::OtherMark);
  fs::remove(store / STORAGE_MARKER);

  ASSERT_EQ(disk.plug_in(), std::nullopt);
  EXPECT_EQ(judge(known), FolderVerdict::Itself);
  // A drive plugged in again under another device number keeps its file system's own id.
  const std::string id = drive->substr(drive->find(':'));
  EXPECT_TRUE(same_file_system(*drive, "1:" + id.substr(1)));
  EXPECT_FALSE(same_file_system(*drive, "1:0"));
}

// Two data folders share one storage folder: the clean-up of part files before one's first copy leaves the
// part file the other is still writing (it holds it), and removes those that nobody holds (a crash left
// them), and the marks being written that a crash left.
TEST(StorageMark, TheCleanUpLeavesWhatAnotherProcessWrites) {
  test::TempDir dir;
  const std::string writing = ".talk.wav." + util::uuid_v7() + ".part";
  const std::string left = ".rec.wav." + util::uuid_v7() + ".part";
  const std::string mark_left = mark_temp_name();
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto held = create_held_file(folder, writing, 0666);
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(::close(::openat(folder, left.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)), 0);
  test::write_file(dir.path() / mark_left, "Zaltrin");
  test::write_file(dir.path() / "rec.wav", "a recording");
  // Another process's clean-up, as a second data folder's first copy runs it.
  const pid_t other = ::fork();
  if (other == 0) {
    remove_leftover_part_files(dir.path().string());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{writing, "rec.wav"}));
  held->reset();
  remove_leftover_part_files(dir.path().string());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"rec.wav"});
  ::close(folder);
}

}  // namespace
}  // namespace zaltrin::storage
