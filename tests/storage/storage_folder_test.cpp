#include "storage/mark/storage_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "storage/files/same_contents.h"
#include "storage/mark/storage_mark.h"
#include "support/fuse_mounts.h"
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

// The storage folder copied with its mark to a new drive, the old copy still there: only the folder at the
// storage folder's path is it. A folder that shows its mark at another path (the old copy, or the storage
// folder seen through a FUSE view) is not: a recording there is neither inside it nor deleted as lying in
// it; it is told apart so that a watched folder there imports nothing.
TEST(StorageFolder, AFolderShowingTheMarkAtAnotherPathIsNotTheStorageFolder) {
  test::TempDir dir;
  const fs::path store = dir / "new-drive";
  const fs::path old_copy = dir / "old-drive";
  test::write_file(store / std::string(STORAGE_MARKER), "the mark\n");
  test::write_file(old_copy / std::string(STORAGE_MARKER), "the mark\n");
  test::write_file(old_copy / "sub" / "rec.wav", "the old drive's copy");
  test::write_file(store / "rec.wav", "the new drive's copy");
  const StorageFolder folder(store.string(), "the mark\n");
  EXPECT_TRUE(folder.is_itself());
  EXPECT_EQ(folder.place_of((store / "rec.wav").string()), Place::Inside);
  EXPECT_EQ(folder.place_of((old_copy / "sub" / "rec.wav").string()), Place::SeenElsewhere);
  EXPECT_FALSE(folder.contains((old_copy / "sub" / "rec.wav").string()));
  EXPECT_EQ(delete_stored_recording(store.string(), (old_copy / "sub" / "rec.wav").string()), false);
  EXPECT_TRUE(fs::exists(old_copy / "sub" / "rec.wav"));
  EXPECT_FALSE(StorageFolder(old_copy.string(), "another mark\n").is_itself());

  fs::create_directories(dir / "view");
  test::CachingView view(store, dir / "view");
  if (view.unavailable_reason()) GTEST_SKIP() << "no bindfs view: " << *view.unavailable_reason();
  EXPECT_EQ(folder.place_of((dir / "view" / "rec.wav").string()), Place::SeenElsewhere);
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
