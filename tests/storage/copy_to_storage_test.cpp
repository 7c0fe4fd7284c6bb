#include "storage/copies/copy_to_storage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "platform/system.h"
#include "storage/files/same_contents.h"
#include "storage/mark/storage_folder.h"
#include "storage/mark/storage_mark.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/mount_namespace.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "util/uuid.h"

namespace zaltrin::storage {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The storage folder holds nothing but its mark, which its first copy writes.
bool nothing_but_its_mark(const fs::path& store) {
  for (const auto& entry : fs::directory_iterator(store)) {
    if (entry.path().filename() != STORAGE_MARKER) return false;
  }
  return true;
}

std::vector<std::string> part_files(const fs::path& dir) {
  std::vector<std::string> parts;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".part") parts.push_back(entry.path().filename().string());
  }
  return parts;
}

timespec modified(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mtim;
}

class CopyToStorage : public ::testing::Test {
 protected:
  void SetUp() override { app.run_setup(); }
  // The copy's path. The store, where it stands already, is the storage folder: it holds its mark.
  std::expected<std::string, CopyError> copy(const fs::path& source, const CopyRules& rules = {}) {
    if (fs::is_directory(store)) {
      EXPECT_TRUE(ensure_storage_marker_at(store.string()));
    }
    return copy_as_it_stands(source, rules);
  }
  // The same into the store as it stands, marked or not.
  std::expected<std::string, CopyError> copy_as_it_stands(const fs::path& source,
                                                          const CopyRules& rules = {}) {
    auto copied =
        copy_into_storage(source.string(), store.string(), app.emitter(), app.state().copy_cancel, rules);
    if (!copied) return std::unexpected(copied.error());
    return copied->path;
  }

  test::FakeApp app;
  test::TempDir dir;
  fs::path store = dir / "store";
};

TEST_F(CopyToStorage, ClashingNamesGetANumberAndTheCopyKeepsBytesAndModificationTime) {
  test::write_file(store / "rec.wav", "abc");
  test::write_file(store / "rec (2).wav", "abcde");
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7);
  test::write_file(dir / "in" / "rec.wav", bytes);
  const timespec when[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "in" / "rec.wav").c_str(), when, 0), 0);

  auto copied = copy(dir / "in" / "rec.wav");
  ASSERT_TRUE(copied.has_value()) << copied.error().text;
  EXPECT_EQ(*copied, (store / "rec (3).wav").string());
  EXPECT_EQ(test::read_file(*copied), bytes);
  EXPECT_EQ(modified(*copied).tv_sec, 1'600'000'000);
  EXPECT_EQ(modified(*copied).tv_nsec, 123'456'789);
  EXPECT_EQ(test::read_file(store / "rec.wav"), "abc");
  EXPECT_TRUE(part_files(store).empty());

  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "copy:progress");
  EXPECT_EQ(events[0].payload.dump(), R"({"name":"rec.wav","done":3000,"total":3000})");
}

// A file of the same name and size is the copy only when it holds the same bytes: recorders start their
// numbering again, so another recording may come with the name and size of an earlier one.
TEST_F(CopyToStorage, AFileOfTheSameNameSizeAndBytesIsTakenAsTheCopy) {
  const std::string bytes = test::pattern_bytes(3 * COPY_BLOCK_BYTES + 17);
  std::string last_byte_differs = bytes;
  last_byte_differs.back() ^= 1;
  std::string first_byte_differs = bytes;
  first_byte_differs.front() ^= 1;
  test::write_file(dir / "in" / "rec.wav", bytes);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> present;  // file name in the store, bytes
    std::string taken;                                         // the answer's file name
    bool copied;
  } cases[] = {
      {"the same bytes", {{"rec.wav", bytes}}, "rec.wav", false},
      {"the last byte differs", {{"rec.wav", last_byte_differs}}, "rec (2).wav", true},
      {"the first byte differs", {{"rec.wav", first_byte_differs}}, "rec (2).wav", true},
      {"a numbered copy made before",
       {{"rec.wav", first_byte_differs}, {"rec (2).wav", bytes}},
       "rec (2).wav",
       false},
      {"other sizes and bytes",
       {{"rec.wav", "abc"}, {"rec (2).wav", last_byte_differs}, {"rec (3).wav", first_byte_differs}},
       "rec (4).wav",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store);
    for (const auto& [name, content] : c.present) test::write_file(store / name, content);
    app.clear_events();

    auto copied = copy(dir / "in" / "rec.wav");
    ASSERT_TRUE(copied.has_value()) << copied.error().text;
    EXPECT_EQ(*copied, (store / c.taken).string());
    EXPECT_EQ(test::read_file(*copied), bytes);
    for (const auto& [name, content] : c.present) EXPECT_EQ(test::read_file(store / name), content) << name;
    EXPECT_EQ(app.events().empty(), !c.copied);
    EXPECT_TRUE(part_files(store).empty());
  }
}

TEST_F(CopyToStorage, ANamesakeOfOtherBytesIsLoggedAndACandidateThatCannotBeReadIsNotTheCopy) {
  test::write_file(dir / "in" / "rec.wav", "abc");
  test::write_file(store / "rec.wav", "xyz");
  test::LogCapture log("copy");
  auto copied = copy(dir / "in" / "rec.wav");
  ASSERT_TRUE(copied.has_value()) << copied.error().text;
  EXPECT_EQ(*copied, (store / "rec (2).wav").string());
  EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                             "INFO {}: {} has the same name and size but other content, copied as {}",
                             (dir / "in" / "rec.wav").string(), (store / "rec.wav").string(), *copied)});

  // A folder of the same name and size reads as nothing (also for root, whom permissions do not stop).
  fs::remove_all(store);
  test::write_file(store / "rec.wav" / "inside", "x");  // not empty: a size above 0 on every file system
  struct stat folder {};
  ASSERT_EQ(::stat((store / "rec.wav").c_str(), &folder), 0);
  test::write_file(dir / "in" / "rec.wav", test::pattern_bytes(static_cast<size_t>(folder.st_size)));
  copied = copy(dir / "in" / "rec.wav");
  ASSERT_TRUE(copied.has_value()) << copied.error().text;
  EXPECT_EQ(*copied, (store / "rec (2).wav").string());
}

// A recorder that counts from REC001 again on every card: many recordings of one name and size. Each copy
// meets every namesake copied before it, and passes over each by the head it is known to have, reading
// none of them; a source copied before still finds its own copy among them.
TEST_F(CopyToStorage, ACopyPassesOverManyNamesakesWithoutReadingThem) {
  constexpr int CARDS = 20;
  constexpr size_t SIZE = 256 * 1024;
  auto card = [&](int n) {
    std::string bytes = test::pattern_bytes(SIZE);
    bytes.replace(0, 8, fmt::format("{:08}", n));
    const fs::path source = dir / fmt::format("card{}", n) / "REC001.wav";
    test::write_file(source, bytes);
    return source;
  };
  for (int n = 0; n < CARDS; ++n) ASSERT_TRUE(copy(card(n)).has_value());
  EXPECT_EQ(test::read_file(store / "REC001 (8).wav").substr(0, 8), "00000007");

  const fs::path next = card(CARDS);
  const uint64_t before = test::bytes_read_by_process();
  auto copied = copy(next);
  const uint64_t read = test::bytes_read_by_process() - before;
  ASSERT_TRUE(copied.has_value()) << copied.error().text;
  EXPECT_EQ(*copied, (store / fmt::format("REC001 ({}).wav", CARDS + 1)).string());
  EXPECT_LT(read, 2 * SIZE);  // the source, and its head once more

  copied = copy(dir / "card7" / "REC001.wav");
  ASSERT_TRUE(copied.has_value()) << copied.error().text;
  EXPECT_EQ(*copied, (store / "REC001 (8).wav").string());
}

// Another copy may take the chosen name while this one is being made (an import runs beside it): it is
// never replaced. A file of other bytes keeps the name and this copy takes the next free one; one of the
// same bytes is this copy (the part file goes).
TEST_F(CopyToStorage, ACopyThatTookTheNameMeanwhileIsNeverReplaced) {
  const std::string bytes = test::pattern_bytes(3000);
  test::write_file(dir / "in" / "rec.wav", bytes);
  for (const bool same_bytes : {false, true}) {
    SCOPED_TRACE(same_bytes ? "the same bytes" : "other bytes");
    fs::remove_all(store);
    const std::string theirs = same_bytes ? bytes : std::string(3000, 't');
    set_before_placing_copy([&](const std::string& target) {
      set_before_placing_copy(nullptr);
      test::write_file(target, theirs);
    });
    auto copied = copy(dir / "in" / "rec.wav");
    set_before_placing_copy(nullptr);
    ASSERT_TRUE(copied.has_value()) << copied.error().text;
    EXPECT_EQ(*copied, (store / (same_bytes ? "rec.wav" : "rec (2).wav")).string());
    EXPECT_EQ(test::read_file(*copied), bytes);
    EXPECT_EQ(test::read_file(store / "rec.wav"), theirs);
    EXPECT_TRUE(part_files(store).empty());
  }
}

// Whatever stands under a name takes it, also an entry that only a link makes of it: a link that leads
// nowhere, a link to itself, a link to a file of the same bytes (never the copy: a copy is a file of its
// own) or a folder. The copy takes the next free name, each entry stays as it was, and the copy ends.
TEST_F(CopyToStorage, ANameHeldByALinkOrAFolderIsTakenAndLeftAlone) {
  const std::string bytes = test::pattern_bytes(3000);
  test::write_file(dir / "in" / "rec.wav", bytes);
  test::write_file(dir / "elsewhere.wav", bytes);
  const struct {
    const char* what;
    std::function<void(const fs::path&)> plant;
  } holders[] = {
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(dir / "gone", at); }},
      {"a link to itself", [](const fs::path& at) { fs::create_symlink(at, at); }},
      {"a link to a file of the same bytes",
       [&](const fs::path& at) { fs::create_symlink(dir / "elsewhere.wav", at); }},
      {"a link back to the source",
       [&](const fs::path& at) { fs::create_symlink(dir / "in" / "rec.wav", at); }},
      {"a folder", [](const fs::path& at) { fs::create_directories(at); }},
  };
  for (const auto& holder : holders) {
    for (const bool numbered_too : {false, true}) {
      SCOPED_TRACE(
          fmt::format("{}{}", holder.what, numbered_too ? " at the plain and the numbered name" : ""));
      fs::remove_all(store);
      fs::create_directories(store);
      holder.plant(store / "rec.wav");
      if (numbered_too) holder.plant(store / "rec (2).wav");
      auto copied = copy(dir / "in" / "rec.wav");
      ASSERT_TRUE(copied.has_value()) << copied.error().text;
      EXPECT_EQ(*copied, (store / (numbered_too ? "rec (3).wav" : "rec (2).wav")).string());
      EXPECT_EQ(test::read_file(*copied), bytes);
      EXPECT_TRUE(fs::is_symlink(store / "rec.wav") || fs::is_directory(store / "rec.wav"));
      EXPECT_TRUE(part_files(store).empty());
    }
  }
}

// Between the copy and its name another writer may plant entries again and again: the copy gives up after
// a bounded number of names, and a cancel sent meanwhile ends it at once; neither leaves a file behind.
TEST_F(CopyToStorage, AFinishedCopyLooksForANameABoundedNumberOfTimesAndHearsACancel) {
  test::write_file(dir / "in" / "rec.wav", test::pattern_bytes(3000));
  int tries = 0;
  set_before_placing_copy([&](const std::string& target) {
    ++tries;
    fs::create_symlink(dir / "gone", target);
  });
  auto copied = copy(dir / "in" / "rec.wav");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind, CopyFailure::NoFreeName);
  EXPECT_EQ(copied.error().text, "no free name for the copy");
  EXPECT_EQ(tries, COPY_PLACEMENT_TRIES);
  EXPECT_TRUE(part_files(store).empty());

  fs::remove_all(store);
  set_before_placing_copy([&](const std::string&) { app.state().copy_cancel = true; });
  copied = copy(dir / "in" / "rec.wav");
  set_before_placing_copy(nullptr);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind, CopyFailure::Canceled);
  EXPECT_TRUE(nothing_but_its_mark(store));
}

// A recorder rewrites a recording's header while it is copied (the size stays): a copy that allows the
// source to go afterwards is not made of it; one that keeps the source takes what it read.
TEST_F(CopyToStorage, ASourceRewrittenWhileCopiedGivesNoCopyWhenTheSourceIsToGo) {
  const std::string bytes = test::pattern_bytes(3000);
  std::string rewritten = bytes;
  rewritten.replace(0, 4, "RIFF");
  for (const auto changes : {SourceChanges::Refuse, SourceChanges::CopyAsRead}) {
    SCOPED_TRACE(changes == SourceChanges::Refuse ? "the source is to go" : "the source stays");
    fs::remove_all(store);
    test::write_file(dir / "in" / "rec.wav", bytes);
    // Quiet for a while before the copy, as a watched recording is: the rewrite moves its times.
    fs::last_write_time(dir / "in" / "rec.wav", fs::last_write_time(dir / "in" / "rec.wav") - 1h);
    set_before_placing_copy([&](const std::string&) { test::write_file(dir / "in" / "rec.wav", rewritten); });
    auto copied = copy_into_storage((dir / "in" / "rec.wav").string(), store.string(), app.emitter(),
                                    app.state().copy_cancel, {changes});
    set_before_placing_copy(nullptr);
    if (changes == SourceChanges::Refuse) {
      ASSERT_FALSE(copied.has_value());
      EXPECT_EQ(copied.error().kind, CopyFailure::SourceChanged);
      EXPECT_EQ(copied.error().text, "changed while it was copied");
      EXPECT_TRUE(nothing_but_its_mark(store));
    } else {
      ASSERT_TRUE(copied.has_value()) << copied.error().text;
      EXPECT_EQ(test::read_file(copied->path), bytes);
    }
    EXPECT_EQ(test::read_file(dir / "in" / "rec.wav"), rewritten);
  }
}

// A comparison is remembered while neither file changes, once both have settled: asking again reads
// nothing. Any change of either (a write, or only its permissions) makes it read them again.
TEST_F(CopyToStorage, AComparisonIsRememberedWhileBothFilesStandAsTheyWere) {
  const std::string bytes = test::pattern_bytes(4 * COPY_BLOCK_BYTES);
  test::write_file(dir / "in" / "rec.wav", bytes);
  test::write_file(store / "rec.wav", bytes);
  auto bytes_read_by_copy = [&] {
    const uint64_t before = test::bytes_read_by_process();
    auto copied = copy(dir / "in" / "rec.wav");
    EXPECT_EQ(copied.value_or(""), (store / "rec.wav").string());
    return test::bytes_read_by_process() - before;
  };
  // Files changed just now are compared every time: another file could still come to share their stamps.
  EXPECT_GE(bytes_read_by_copy(), 2 * bytes.size());
  EXPECT_GE(bytes_read_by_copy(), 2 * bytes.size());

  set_settled_age(std::chrono::nanoseconds(0));
  EXPECT_GE(bytes_read_by_copy(), 2 * bytes.size());
  EXPECT_LT(bytes_read_by_copy(), bytes.size() / 4);
  fs::permissions(store / "rec.wav", fs::perms::others_read, fs::perm_options::remove);
  EXPECT_GE(bytes_read_by_copy(), 2 * bytes.size());
  EXPECT_LT(bytes_read_by_copy(), bytes.size() / 4);
  set_settled_age(std::chrono::seconds(5));
}

TEST_F(CopyToStorage, ACancelStopsTheComparisonOfALargeFile) {
  const std::string bytes = test::pattern_bytes(2 * COPY_BLOCK_BYTES);
  test::write_file(dir / "in" / "rec.wav", bytes);
  test::write_file(store / "rec.wav", bytes);
  app.state().copy_cancel = true;
  auto copied = copy(dir / "in" / "rec.wav");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind, CopyFailure::Canceled);
  EXPECT_EQ(copied.error().text, "canceled");
  EXPECT_TRUE(part_files(store).empty());
}

TEST_F(CopyToStorage, CreatesTheStorageFolder) {
  test::write_file(dir / "a.mp3", "abc");
  auto copied = copy_into_storage((dir / "a.mp3").string(), (store / "x" / "y").string(), app.emitter(),
                                  app.state().copy_cancel);
  ASSERT_TRUE(copied.has_value()) << copied.error().text;
  EXPECT_EQ(copied->path, (store / "x" / "y" / "a.mp3").string());
}

TEST_F(CopyToStorage, FailuresLeaveNothingBehind) {
  test::write_file(dir / "empty.wav", "");
  test::write_file(dir / "blocker", "file");
  test::write_file(dir / "a.wav", "abc");
  const struct {
    std::string source;
    std::string store;
    std::string error;
  } cases[] = {
      {(dir / "empty.wav").string(), store.string(), "empty file"},
      {(dir / "missing.wav").string(), store.string(), "No such file or directory (os error 2)"},
      {(dir / "a.wav").string(), (dir / "blocker" / "sub").string(), "Not a directory (os error 20)"},
      {(dir / "in" / "..").string(), store.string(), "no file name"},
  };
  fs::create_directories(dir / "in");
  for (const auto& c : cases) {
    auto copied = copy_into_storage(c.source, c.store, app.emitter(), app.state().copy_cancel);
    ASSERT_FALSE(copied.has_value()) << c.source;
    EXPECT_EQ(copied.error().text, c.error) << c.source;
  }
  if (fs::exists(store)) {
    EXPECT_TRUE(nothing_but_its_mark(store));
  }
}

// The import skips such a file as "long_path" rather than "copy_failed": the kind must say so.
TEST_F(CopyToStorage, ANameTooLongIsToldApartFromOtherFailures) {
  test::write_file(dir / "a.wav", "abc");
  auto copied = copy_into_storage((dir / "a.wav").string(), (store / std::string(300, 'x')).string(),
                                  app.emitter(), app.state().copy_cancel);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().kind, CopyFailure::NameTooLong);
  EXPECT_EQ(copied.error().text, "File name too long (os error 36)");
}

// The part file's name holds the source's name and 43 bytes more: a name near the limit is cut there.
TEST_F(CopyToStorage, ASourceNameNearTheLimitIsCopied) {
  std::string name;
  for (int i = 0; i < 125; ++i) name += "ж";
  name += ".wav";
  ASSERT_EQ(name.size(), 254u);
  test::write_file(dir / "in" / name, "abc");

  auto copied = copy(dir / "in" / name);
  ASSERT_TRUE(copied.has_value()) << copied.error().text;
  EXPECT_EQ(*copied, (store / name).string());
  EXPECT_EQ(test::read_file(*copied), "abc");
  EXPECT_TRUE(part_files(store).empty());
}

TEST_F(CopyToStorage, ASourceLargerThanTheFreeSpaceIsRefusedBeforeCopying) {
  fs::create_directories(store);
  const auto free = platform::free_disk_bytes(store);
  ASSERT_TRUE(free.has_value());
  const uint64_t size = *free + 1;  // needs 1.05 × size
  const auto source = dir / "huge.wav";
  test::write_file(source, "");
  if (::truncate(source.c_str(), static_cast<off_t>(size)) != 0)
    GTEST_SKIP() << "no sparse file of that size";
  auto copied = copy(source);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().text, "not enough space");
  EXPECT_EQ(copied.error().kind, CopyFailure::NoSpace);
  EXPECT_TRUE(nothing_but_its_mark(store));
}

// A disk with too little room for one more copy: a copy already in place (a kill cut its import short
// after the copy was flushed) is taken as the copy before the free space is counted; a recording of other
// bytes is refused for want of space, and nothing is placed.
TEST_F(CopyToStorage, ACopyInPlaceIsTakenBeforeTheFreeSpaceIsCounted) {
  test::DiskImage disk(dir / "disk");
  if (disk.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *disk.unavailable_reason();
  store = disk.root() / "store";
  const std::string bytes = test::pattern_bytes(8 << 20);
  test::write_file(dir / "in" / "rec.wav", bytes);
  test::write_file(store / "rec.wav", bytes);
  std::string other = bytes;
  other[0] = static_cast<char>(other[0] ^ 1);
  test::write_file(dir / "other" / "rec.wav", other);
  const auto free = platform::free_disk_bytes(store);
  ASSERT_TRUE(free.has_value());
  const uint64_t keep_free = 4 << 20;
  ASSERT_GT(*free, keep_free);
  platform::UniqueFd filler(::open((disk.root() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::posix_fallocate(filler.get(), 0, static_cast<off_t>(*free - keep_free)), 0);
  ASSERT_LT(platform::free_disk_bytes(store).value_or(0), bytes.size());

  auto copied = copy(dir / "in" / "rec.wav");
  ASSERT_TRUE(copied.has_value()) << copied.error().text;
  EXPECT_EQ(*copied, (store / "rec.wav").string());
  auto refused = copy(dir / "other" / "rec.wav");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, CopyFailure::NoSpace);
  EXPECT_EQ(fs::file_size(store / "rec.wav"), bytes.size());
  EXPECT_FALSE(fs::exists(store / "rec (2).wav"));
  EXPECT_TRUE(part_files(store).empty());
}

TEST_F(CopyToStorage, ACancelSetBeforeTheCopyStopsItWithoutAPartFile) {
  test::write_file(dir / "a.wav", "abc");
  app.state().copy_cancel = true;
  auto copied = copy(dir / "a.wav");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().text, "canceled");
  EXPECT_EQ(copied.error().kind, CopyFailure::Canceled);
  EXPECT_TRUE(nothing_but_its_mark(store));
}

// The names a copy may bear where the folder refuses the source's: full-width forms that read the same,
// then printable ASCII alone, each once.
TEST(CopyNames, TheFormsOfANameThatAFolderMayTake) {
  const struct {
    std::string name;
    std::vector<std::string> forms;
  } cases[] = {
      {"talk.wav", {"talk.wav"}},
      {"a:b.wav", {"a:b.wav", "a\uFF1Ab.wav", "a_b.wav"}},
      {"what?.wav", {"what?.wav", "what\uFF1F.wav", "what_.wav"}},
      {"back\\slash.wav", {"back\\slash.wav", "back\uFF3Cslash.wav", "back_slash.wav"}},
      {"Запись.wav", {"Запись.wav", "______.wav"}},
      {"a\xFF"
       "b.wav",
       {"a\xFF"
        "b.wav",
        "a\uFFFDb.wav", "a_b.wav"}},
      {"tab\there.wav", {"tab\there.wav", "tab\uFFFDhere.wav", "tab_here.wav"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names_a_folder_may_take(c.name), c.forms) << c.name;
}

// The storage folder is the folder that holds its mark as the database remembers it. While none is
// remembered, an empty folder gets a mark at its first copy and a folder holding one is taken as it is,
// both remembered from then on; any other folder is one standing in its place (a drive's empty mount point,
// a folder of recordings that never had a mark, one with another mark), and no copy goes there, nor
// anything else.
TEST_F(CopyToStorage, OnlyTheFolderHoldingItsMarkTakesACopy) {
  test::write_file(dir / "in" / "rec.wav", "recording");
  const std::string other_mark = "another folder's mark\n";
  const struct {
    const char* what;
    std::function<void(const fs::path& store)> make;
    bool remembered;  // the store's own mark, or other_mark for a folder made without one
    bool copied;
    std::string_view refusal = COPY_NOT_STORAGE_FOLDER;
  } cases[] = {
      {"a new folder", [](auto&) {}, false, true},
      {"a folder with a mark", [](auto& store) { (void)ensure_storage_marker_at(store.string()); }, false,
       true},
      {"the folder with the remembered mark",
       [](auto& store) { (void)ensure_storage_marker_at(store.string()); }, true, true},
      {"an empty folder while a mark is remembered", [](auto&) {}, true, false},
      {"a folder with another mark",
       [&](auto& store) { test::write_file(store / STORAGE_MARKER, other_mark); }, true, false,
       COPY_OTHER_MARK},
      {"recordings without a mark", [](auto& store) { test::write_file(store / "old.wav", "older"); }, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(store);
    fs::create_directories(store);
    c.make(store);
    CopyRules rules;
    if (c.remembered) {
      rules.mark = fs::exists(store / STORAGE_MARKER) && test::read_file(store / STORAGE_MARKER) != other_mark
                       ? test::read_file(store / STORAGE_MARKER)
                       : "the mark the database remembers\n";
      platform::UniqueFd at(::open(store.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      rules.file_system = file_system_of(at.get());
    }
    std::vector<std::string> remembered;
    rules.remember_mark = [&](const std::string& text, const std::optional<std::string>&) {
      remembered.push_back(text);
    };
    const auto mark_before =
        fs::exists(store / STORAGE_MARKER) ? test::read_file(store / STORAGE_MARKER) : "";
    auto copied = copy_as_it_stands(dir / "in" / "rec.wav", rules);
    EXPECT_EQ(copied.has_value(), c.copied);
    if (copied) {
      const std::string mark = test::read_file(store / STORAGE_MARKER);
      EXPECT_FALSE(mark.empty());
      EXPECT_EQ(remembered, c.remembered ? std::vector<std::string>{} : std::vector<std::string>{mark});
    } else {
      EXPECT_EQ(copied.error().kind, CopyFailure::NotStorageFolder);
      EXPECT_EQ(copied.error().text, c.refusal);
      EXPECT_FALSE(fs::exists(store / "rec.wav"));
      EXPECT_TRUE(part_files(store).empty());
      EXPECT_TRUE(remembered.empty());
      EXPECT_EQ(fs::exists(store / STORAGE_MARKER) ? test::read_file(store / STORAGE_MARKER) : "",
                mark_before);
    }
  }
}

// A mark is a regular file of its own holding text: an empty file, a folder or a link under its name (a
// crash while the mark was written, a user's own folder, a link to another folder's mark) proves nothing,
// and is left as it is.
TEST_F(CopyToStorage, OnlyARegularFileHoldingTextIsAMark) {
  test::write_file(dir / "in" / "rec.wav", "recording");
  fs::create_directories(dir / "elsewhere");
  const auto elsewhere = ensure_storage_marker_at((dir / "elsewhere").string());
  ASSERT_TRUE(elsewhere);
  const struct {
    const char* what;
    std::function<void(const fs::path& mark)> make;
  } cases[] = {
      {"an empty file", [](const fs::path& mark) { test::write_file(mark, ""); }},
      {"a folder", [](const fs::path& mark) { fs::create_directory(mark); }},
      {"a link to a mark",
       [&](const fs::path& mark) { fs::create_symlink(dir / "elsewhere" / STORAGE_MARKER, mark); }},
  };
  for (const std::optional<std::string>& remembered :
       {std::optional<std::string>(), std::optional(*elsewhere)}) {
    CopyRules rules;
    rules.mark = remembered;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      fs::remove_all(store);
      fs::create_directories(store);
      c.make(store / STORAGE_MARKER);
      const auto stand_in = fs::symlink_status(store / STORAGE_MARKER).type();
      auto copied = copy_as_it_stands(dir / "in" / "rec.wav", rules);
      ASSERT_FALSE(copied.has_value());
      EXPECT_EQ(copied.error().kind, CopyFailure::NotStorageFolder);
      EXPECT_FALSE(fs::exists(store / "rec.wav"));
      EXPECT_EQ(fs::symlink_status(store / STORAGE_MARKER).type(), stand_in);
    }
  }
}

// A storage folder renamed while a copy into it runs keeps no part file, and takes no copy: the copy was
// made in the folder that was opened, which no longer stands at the storage folder's path.
TEST_F(CopyToStorage, AFolderRenamedDuringTheCopyKeepsNoPartFile) {
  const std::string bytes = test::pattern_bytes(3 << 20);
  test::write_file(dir / "in" / "talk.wav", bytes);
  fs::create_directories(store);
  set_before_placing_copy([&](const std::string&) { fs::rename(store, dir / "store.old"); });
  auto copied = copy(dir / "in" / "talk.wav");
  set_before_placing_copy(nullptr);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().text, COPY_FOLDER_MOVED);
  EXPECT_TRUE(nothing_but_its_mark(dir / "store.old"));
  EXPECT_FALSE(fs::exists(store));
  EXPECT_EQ(test::read_file(dir / "in" / "talk.wav"), bytes);
}

// Copies whose names wait to be written to the disk together: each stands under its name at once, and the
// flush answers for each in order. One whose folder no longer stands at its path by then is removed.
TEST_F(CopyToStorage, NamesWrittenTogetherAnswerForEachCopyAndAMovedFolderKeepsNone) {
  test::write_file(dir / "in" / "a.wav", test::pattern_bytes(1000));
  test::write_file(dir / "in" / "b.wav", test::pattern_bytes(2000));
  fs::create_directories(store);
  PendingNames pending;
  CopyRules rules;
  rules.pending = &pending;
  auto a = copy(dir / "in" / "a.wav", rules);
  auto b = copy(dir / "in" / "b.wav", rules);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(pending.size(), 2u);
  EXPECT_EQ(test::read_file(*b), test::pattern_bytes(2000));
  auto answers = pending.flush();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0] && answers[1]);
  EXPECT_EQ(pending.size(), 0u);
  EXPECT_TRUE(copy_is_on_disk(*stamp_at(*a)));

  test::write_file(dir / "in" / "c.wav", test::pattern_bytes(3000));
  auto c = copy(dir / "in" / "c.wav", rules);
  ASSERT_TRUE(c);
  fs::rename(store, dir / "store.old");
  answers = pending.flush();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0]);
  EXPECT_EQ(answers[0].error().text, COPY_FOLDER_MOVED);
  EXPECT_FALSE(fs::exists(dir / "store.old" / "c.wav"));
  EXPECT_TRUE(fs::exists(dir / "store.old" / "a.wav"));
  EXPECT_EQ(test::read_file(dir / "in" / "c.wav"), test::pattern_bytes(3000));
}

// A copy cut short by a crash: the process is killed while its part file is complete but not yet renamed
// (its last progress event). Answers the part file's name.
std::string part_file_of_a_killed_copy(const fs::path& source, const fs::path& store) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    std::atomic<bool> never{false};
    (void)copy_into_storage(
        source.string(), store.string(),
        [&](std::string_view, const util::Json&) {
          const char byte = 1;
          (void)::write(ready[1], &byte, 1);
          ::pause();
        },
        never);
    ::_exit(0);
  }
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  const auto parts = part_files(store);
  EXPECT_EQ(parts.size(), 1u);
  return parts.empty() ? "" : parts.front();
}

// Only part files of copies go: ".<name>.<version-7 uuid>.part" exactly, regular files directly in the
// storage folder. A user's files that look alike stay, and so does anything in a subfolder.
TEST(LeftoverPartFiles, OnlyOurPartFilesDirectlyInTheStorageFolderGo) {
  test::TempDir dir;
  const fs::path store = dir / "store";
  test::write_file(dir / "rec.wav", test::pattern_bytes(3 * COPY_BLOCK_BYTES));
  const std::string crashed = part_file_of_a_killed_copy(dir / "rec.wav", store);
  EXPECT_TRUE(crashed.starts_with(".rec.wav.")) << crashed;

  const std::string id = util::uuid_v7();
  const std::vector<std::string> planted = {".rec.wav." + id + ".part", ".a." + id + ".part",
                                            ". spaced name.mp3." + id + ".part"};
  const std::vector<std::string> users = {
      ".rec.wav.part",
      "rec.part",
      ".rec.wav.notauuid.part",
      "rec.wav." + id + ".part",  // no leading dot
      "." + id + ".part",         // no name before the id
      ".rec.wav." + id + ".part.txt",
      ".rec.wav." + id.substr(0, 14) + "4" + id.substr(15) + ".part",  // version 4
      ".rec.wav-" + id + ".part",
  };
  std::string upper = ".rec.wav." + id + ".part";
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& name : planted) test::write_file(store / name, "left by a crash");
  for (const auto& name : users) test::write_file(store / name, "the user's");
  test::write_file(store / upper, "the user's");
  test::write_file(store / "sub" / planted[0], "in a subfolder");
  fs::create_directories(store / (".dir.wav." + id + ".part"));

  for (const auto& name : planted) EXPECT_TRUE(is_part_file_name(name)) << name;
  EXPECT_TRUE(is_part_file_name(crashed));
  for (const auto& name : users) EXPECT_FALSE(is_part_file_name(name)) << name;
  EXPECT_FALSE(is_part_file_name(upper));

  remove_leftover_part_files(store.string());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(store)) left.insert(entry.path().filename().string());
  std::set<std::string> expected(users.begin(), users.end());
  expected.insert({upper, "sub", ".dir.wav." + id + ".part", std::string(STORAGE_MARKER)});
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(store / "sub" / planted[0]));

  remove_leftover_part_files("");  // no storage folder set: nothing is listed
}

TEST(CopyNames, NumberedNamesKeepTheExtension) {
  EXPECT_EQ(numbered_name("rec.wav", 3), "rec (3).wav");
  EXPECT_EQ(numbered_name("a.b.mp3", 2), "a.b (2).mp3");
  EXPECT_EQ(numbered_name("notes", 2), "notes (2)");
  EXPECT_EQ(numbered_name(".hidden", 2), ".hidden (2)");
  EXPECT_EQ(numbered_name("x.", 2), "x (2).");
}

TEST(CopyProgress, EventsComeAtMostEvery200MsAndAlwaysAtTheEnd) {
  test::FakeApp app;
  const auto start = std::chrono::steady_clock::now();
  CopyProgressState progress{"a.wav", start};
  emit_copy_progress(app.emitter(), progress, 10, 100, start + 199ms);
  EXPECT_EQ(app.count("copy:progress"), 0u);
  emit_copy_progress(app.emitter(), progress, 20, 100, start + 200ms);
  emit_copy_progress(app.emitter(), progress, 30, 100, start + 300ms);
  EXPECT_EQ(app.count("copy:progress"), 1u);
  emit_copy_progress(app.emitter(), progress, 100, 100, start + 301ms);
  emit_copy_progress(app.emitter(), progress, 100, 100,
                     start + 302ms);  // a source that grew: done stays total
  const auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload.dump(), R"({"name":"a.wav","done":20,"total":100})");
  EXPECT_EQ(events[1].payload["done"], 100);
  // A clock that went backwards counts as no time passed.
  emit_copy_progress(app.emitter(), progress, 50, 100, start);
  EXPECT_EQ(app.count("copy:progress"), 3u);
}

}  // namespace
}  // namespace zaltrin::storage
