#include "storage/storage_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "storage/same_contents.h"
#include "support/log_capture.h"
#include "support/mount_namespace.h"
#include "support/temp_dir.h"

namespace zaltrin::storage {
namespace {
namespace fs = std::filesystem;

const std::atomic<bool> never_canceled{false};

// Whatever stands under a name takes it, a link that leads nowhere or to itself included; none of it is
// followed or opened (a named pipe would keep an open waiting).
TEST(StorageFolder, ANameIsTakenByAnyEntryOfAnyKind) {
  test::TempDir dir;
  test::write_file(dir / "file.wav", "abc");
  fs::create_directories(dir / "folder.wav");
  fs::create_symlink(dir / "gone", dir / "dangling.wav");
  fs::create_symlink(dir / "loop.wav", dir / "loop.wav");
  fs::create_symlink(dir / "file.wav", dir / "to-file.wav");
  fs::create_directory_symlink(dir / "folder.wav", dir / "to-folder.wav");
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  const struct {
    const char* name;
    bool taken;
    bool regular_file;
  } cases[] = {
      {"free.wav", false, false},     {"file.wav", true, true},  {"folder.wav", true, false},
      {"dangling.wav", true, false},  {"loop.wav", true, false}, {"to-file.wav", true, false},
      {"to-folder.wav", true, false}, {"pipe.wav", true, false},
  };
  for (const auto& c : cases) {
    auto holder = name_holder((dir / c.name).string());
    ASSERT_TRUE(holder.has_value()) << c.name;
    EXPECT_EQ(holder->has_value(), c.taken) << c.name;
    if (*holder) {
      EXPECT_EQ((*holder)->regular_file, c.regular_file) << c.name;
    }
  }
  EXPECT_EQ(name_holder((dir / "file.wav" / "under-a-file").string()).error(), ENOTDIR);
}

// A copy is a regular file of its own with the source's bytes: never a link (to the source or to a file of
// the same bytes), never the source itself under a second name, never anything that is not a file.
TEST(StorageFolder, OnlyARegularFileOfItsOwnWithTheSourcesBytesIsItsCopy) {
  test::TempDir dir;
  const fs::path source = dir / "in" / "rec.wav";
  const fs::path store = dir / "store";
  test::write_file(source, "recording");
  test::write_file(store / "copy.wav", "recording");
  test::write_file(store / "other.wav", "RECORDING");
  test::write_file(dir / "elsewhere.wav", "recording");
  fs::create_symlink(source, store / "link-to-source.wav");
  fs::create_symlink(dir / "elsewhere.wav", store / "link-to-same.wav");
  fs::create_hard_link(source, store / "hard-link.wav");
  fs::create_symlink(store / "gone", store / "dangling.wav");
  ASSERT_EQ(::mkfifo((store / "pipe.wav").c_str(), 0600), 0);
  const struct {
    fs::path copy;
    bool is_copy;
  } cases[] = {
      {store / "copy.wav", true},
      {store / "other.wav", false},
      {store / "link-to-source.wav", false},
      {store / "link-to-same.wav", false},
      {store / "hard-link.wav", false},
      {store / "dangling.wav", false},
      {store / "pipe.wav", false},
      {store / "missing.wav", false},
      {source, false},
      {dir / "in" / "." / "rec.wav", false},
  };
  for (const auto& c : cases) {
    auto answer = is_copy_of(c.copy.string(), source.string(), never_canceled);
    ASSERT_TRUE(answer.has_value()) << c.copy;
    EXPECT_EQ(*answer, c.is_copy) << c.copy;
  }
  // A source through a link is the file the link leads to; a source that is no file is never read.
  fs::create_symlink(source, dir / "picked.wav");
  EXPECT_EQ(is_copy_of((store / "copy.wav").string(), (dir / "picked.wav").string(), never_canceled), true);
  EXPECT_EQ(is_copy_of((store / "copy.wav").string(), (store / "pipe.wav").string(), never_canceled).error(),
            EINVAL);
}

// Inside the storage folder is a matter of which folder a path is in, not of how the path is written.
TEST(StorageFolder, APathIsInsideByTheIdentityOfItsFoldersWhateverTheText) {
  test::TempDir dir;
  const fs::path card = dir / "card";
  fs::create_directories(card / "sub");
  fs::create_directories(dir / "card2");
  fs::create_directory_symlink(card, dir / "store");
  const StorageFolder store(" " + card.string() + "/ ");
  EXPECT_EQ(store.path(), card.string() + "/");
  const struct {
    fs::path path;
    bool inside;
  } cases[] = {
      {card / "rec.wav", true},
      {card / "sub" / "rec.wav", true},
      {card / "." / "rec.wav", true},
      {dir / "store" / "rec.wav", true},
      {dir / "store" / "sub" / "rec.wav", true},
      {card / "not-made-yet" / "deeper" / "rec.wav", true},
      {dir / "card2" / "rec.wav", false},
      {dir / "rec.wav", false},
      {card / ".." / "rec.wav", false},
  };
  for (const auto& c : cases) EXPECT_EQ(store.contains(c.path.string()), c.inside) << c.path;

  EXPECT_TRUE(StorageFolder((dir / "store").string()).contains((card / "rec.wav").string()));
  EXPECT_TRUE(StorageFolder((card / ".").string()).contains((card / "rec.wav").string()));
  for (const std::string& blank_or_missing : std::vector<std::string>{"", "  ", (dir / "missing").string()})
    EXPECT_FALSE(StorageFolder(blank_or_missing).contains((card / "rec.wav").string())) << blank_or_missing;
}

TEST(StorageFolder, AFolderBoundOverTheStorageFolderIsTheStorageFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "card");
  fs::create_directories(dir / "mounted");
  test::BindMount bound(dir / "card", dir / "mounted");
  if (bound.unavailable_reason()) GTEST_SKIP() << "no bind mount: " << *bound.unavailable_reason();
  EXPECT_TRUE(StorageFolder((dir / "card").string()).contains((dir / "mounted" / "rec.wav").string()));
  EXPECT_TRUE(StorageFolder((dir / "mounted").string()).contains((dir / "card" / "rec.wav").string()));
}

// A source goes only for a copy of its own, and a job working on it keeps it: a link back to it, a hard
// link to it or a copy that no longer holds its bytes never counts, nor does the source itself.
TEST(StorageFolder, ASourceGoesOnlyForACopyOfItsOwnThatNoJobHolds) {
  test::TempDir dir;
  const fs::path store = dir / "store";
  auto no_job = [](const std::string&) { return false; };
  const struct {
    const char* what;
    std::function<void(const fs::path& source, const fs::path& copy)> make_copy;
    SourceHasJob has_job;
    SourceRemoval removal;
  } cases[] = {
      {"a copy", [](auto&, auto& copy) { test::write_file(copy, "recording"); }, no_job,
       SourceRemoval::Removed},
      {"a copy, with a job on the source", [](auto&, auto& copy) { test::write_file(copy, "recording"); },
       [](const std::string&) { return true; }, SourceRemoval::Kept},
      {"a link back to the source", [](auto& source, auto& copy) { fs::create_symlink(source, copy); },
       no_job, SourceRemoval::Kept},
      {"a hard link to the source", [](auto& source, auto& copy) { fs::create_hard_link(source, copy); },
       no_job, SourceRemoval::Kept},
      {"other bytes", [](auto&, auto& copy) { test::write_file(copy, "RECORDING"); }, no_job,
       SourceRemoval::Kept},
      {"no copy", [](auto&, auto&) {}, no_job, SourceRemoval::Kept},
      {"the source itself", [](auto&, auto&) {}, no_job, SourceRemoval::Kept},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path source = dir / "in" / (std::to_string(++n) + ".wav");
    const fs::path copy = std::string(c.what) == "the source itself" ? source : store / source.filename();
    test::write_file(source, "recording");
    c.make_copy(source, copy);
    EXPECT_EQ(remove_copied_source(source.string(), copy.string(), c.has_job), c.removal) << c.what;
    EXPECT_EQ(fs::exists(source), c.removal != SourceRemoval::Removed) << c.what;
    if (c.removal == SourceRemoval::Removed) {
      EXPECT_EQ(test::read_file(copy), "recording") << c.what;
    }
  }
}

// A folder that refuses to let its sources go (a write-protected card) is said once per file, and again
// only when the refusal or the file changes.
TEST(StorageFolder, ARefusedRemovalIsLoggedOncePerFileUntilItChanges) {
  test::TempDir dir;
  const fs::path source = dir / "in" / "rec.wav";
  test::write_file(source, "recording");
  test::write_file(dir / "store" / "rec.wav", "recording");
  test::LogCapture log("watch");
  auto remove = [&] {
    return remove_copied_source(source.string(), (dir / "store" / "rec.wav").string(),
                                [](const std::string&) { return false; });
  };
  {
    test::Undeletable protect(source);
    if (protect.unavailable_reason()) GTEST_SKIP() << *protect.unavailable_reason();
    for (int scan = 0; scan < 10; ++scan) EXPECT_EQ(remove(), SourceRemoval::Failed);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN cannot remove " + source.string() +
                                                    ": Operation not permitted (os error 1)"});
  }
  {
    ::chmod(source.c_str(), 0600);  // the file changed: said again
    test::Undeletable protect(source);
    EXPECT_EQ(remove(), SourceRemoval::Failed);
    EXPECT_EQ(remove(), SourceRemoval::Failed);
    EXPECT_EQ(log.lines().size(), 2u);
  }
  EXPECT_EQ(remove(), SourceRemoval::Removed);
  EXPECT_EQ(log.lines().size(), 2u);
}

// A copy made before and never flushed (by another program, or a version that did not flush) reaches the
// disk before its source goes: a power cut right after the deletion leaves the recording in the copy. On a
// real ext4 disk, read back as the cut leaves it.
TEST(StorageFolderDisk, AnUnflushedCopyIsWrittenToTheDiskBeforeItsSourceGoes) {
  test::TempDir dir;
  test::DiskImage disk(dir.path());
  if (disk.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *disk.unavailable_reason();
  const fs::path source = disk.root() / "card" / "rec.wav";
  const fs::path copy = disk.root() / "store" / "rec.wav";
  const std::string bytes = test::pattern_bytes(4 << 20);
  test::write_file(source, bytes);
  ASSERT_EQ(disk.flush(), std::nullopt);
  test::write_file(copy, bytes);

  EXPECT_EQ(remove_copied_source(source.string(), copy.string(), [](const std::string&) { return false; }),
            SourceRemoval::Removed);
  ASSERT_EQ(disk.power_cut(), std::nullopt);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(test::size_if_present(copy), bytes.size());
  EXPECT_TRUE(test::read_file(copy) == bytes);
}

// An overlay whose upper layer is the storage folder shows the stored file in the watched folder under
// another device: by its bytes it is its own copy. Setting the source aside takes the "copy" away with it,
// so it comes back, and the pair is not set aside again at the next scan.
TEST(StorageFolder, ASourceThatIsItsCopySeenThroughASecondMountStays) {
  test::TempDir dir;
  const fs::path store = dir / "store";
  const fs::path watched = dir / "watched";
  test::write_file(store / "rec.wav", "recording");
  test::OverlayMount overlay(store, watched, dir.path());
  if (overlay.unavailable_reason()) GTEST_SKIP() << "no overlay: " << *overlay.unavailable_reason();
  const std::string source = (watched / "rec.wav").string();
  const std::string copy = (store / "rec.wav").string();
  ASSERT_EQ(is_copy_of(copy, source, never_canceled), true);  // device and inode cannot tell
  for (int scan = 0; scan < 2; ++scan) {
    const auto changed_before = stamp_at(copy);
    EXPECT_EQ(remove_copied_source(source, copy, [](const std::string&) { return false; }),
              SourceRemoval::Kept);
    EXPECT_EQ(test::read_file(store / "rec.wav"), "recording");
    EXPECT_FALSE(fs::exists(watched / SET_ASIDE_FOLDER));
    if (scan == 1) {
      EXPECT_EQ(stamp_at(copy), changed_before);  // not set aside again
    }
  }
  EXPECT_EQ(is_copy_of(copy, source, never_canceled), false);
}

// A removal cut short by a crash leaves the source set aside; it comes back under its own name, in the
// folder and below it, unless something took the name meanwhile (said, and left where it waits).
TEST(StorageFolder, SourcesLeftAsideByACrashArePutBack) {
  test::TempDir dir;
  const fs::path in = dir / "in";
  const fs::path aside = in / SET_ASIDE_FOLDER;
  test::write_file(aside / "a.wav", "a");
  test::write_file(in / "sub" / "deeper" / SET_ASIDE_FOLDER / "b.wav", "b");
  test::write_file(aside / "c.wav", "c");
  test::write_file(in / "c.wav", "a new recording under the same name");
  test::write_file(in / ".hidden" / SET_ASIDE_FOLDER / "d.wav", "d");  // not ours to look into
  test::LogCapture log("watch");

  put_back_sources_set_aside(in.string());
  EXPECT_EQ(test::read_file(in / "a.wav"), "a");
  EXPECT_EQ(test::read_file(in / "sub" / "deeper" / "b.wav"), "b");
  EXPECT_FALSE(fs::exists(in / "sub" / "deeper" / SET_ASIDE_FOLDER));
  EXPECT_EQ(test::read_file(aside / "c.wav"), "c");
  EXPECT_EQ(test::read_file(in / "c.wav"), "a new recording under the same name");
  EXPECT_TRUE(fs::exists(in / ".hidden" / SET_ASIDE_FOLDER / "d.wav"));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"WARN cannot put back " + (in / "c.wav").string() + " from " +
                                     (aside / "c.wav").string() + ": File exists (os error 17)"});
}

// A recording is deleted from the storage folder only when the folder that holds it, as the path leads to
// it, is inside the storage folder: a link there to a folder elsewhere leads to a recording the program
// never copied.
TEST(StorageFolder, OnlyARecordingInTheStorageFolderItselfIsDeleted) {
  test::TempDir dir;
  const fs::path store = dir / "store";
  test::write_file(dir / "elsewhere" / "talk.wav", "not copied");
  fs::create_directories(store);
  fs::create_directory_symlink(dir / "elsewhere", store / "linked");
  fs::create_symlink(dir / "elsewhere" / "talk.wav", store / "link.wav");
  fs::create_directories(store / "folder.wav");
  test::write_file(dir / "outside.wav", "not copied");
  const struct {
    fs::path path;
    std::expected<bool, int> answer;
    bool there_after;
  } cases[] = {
      {store / "rec.wav", true, false},
      {store / "sub" / "." / "rec.wav", true, false},
      {store / "linked" / "talk.wav", false, true},
      {store / "link.wav", std::unexpected(EPERM), true},
      {store / "folder.wav", std::unexpected(EISDIR), true},
      {store / "missing.wav", std::unexpected(ENOENT), false},
      {dir / "outside.wav", false, true},
  };
  for (const auto& c : cases) {
    if (c.answer == true) test::write_file(c.path, "copied");
    EXPECT_EQ(delete_stored_recording(store.string(), c.path.string()), c.answer) << c.path;
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), c.there_after) << c.path;
  }
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "talk.wav"));
}

}  // namespace
}  // namespace zaltrin::storage
