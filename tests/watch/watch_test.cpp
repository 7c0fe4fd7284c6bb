#include "watch/watch_loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "commands/player_commands.h"
#include "storage/copies/copy_to_storage.h"
#include "storage/files/long_path.h"
#include "storage/files/same_contents.h"
#include "storage/mark/storage_folder.h"
#include "storage/settings/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fuse_mounts.h"
#include "support/jobs.h"
#include "support/mount_namespace.h"
#include "support/processes.h"
#include "support/sql.h"
#include "support/storage_choice.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/unicode_text.h"
#include "watch/moved_archive.h"
#include "watch/walk.h"
#include "watch/watch_commands.h"
#include "watch/watched_files.h"
#include "worker/import/import.h"

namespace zaltrin::watch {
namespace {
namespace fs = std::filesystem;

// The watcher of one application on a hand-driven clock: every tick is 5 s of both clocks, and the scans
// it asks for have ended when it returns.
class Watcher {
 public:
  Watcher() {
    app.run_setup();
    options.now_ms = [this] { return wall_ms; };
    options.monotonic_ms = [this] { return monotonic_ms; };
    options.wait_for_scans = true;
  }
  ~Watcher() { worker::wait_for_waveform_threads(); }

  void set(const std::string& key, const std::string& value) {
    auto db = app.state().db.lock();
    ASSERT_TRUE(storage::set_setting(**db, key, value).has_value());
  }

  void watch(std::vector<storage::WatchFolder> folders) {
    set("watch_enabled", "1");
    set("watch_folders", storage::watch_folders_to_json(folders).dump());
  }

  // Waits a tick (both clocks move by `ms`, the wall clock by `wall_step` when given), then runs it.
  void tick(int64_t ms = 5000, std::optional<int64_t> wall_step = std::nullopt) {
    wall_ms += wall_step.value_or(ms);
    monotonic_ms += ms;
    watch_tick(app, memory, options);
  }

  std::vector<std::string> job_paths() {
    std::vector<std::string> paths;
    auto db = app.state().db.lock();
    auto rows = (*db)->prepare("SELECT source_path FROM jobs ORDER BY id");
    while (*rows->step()) paths.push_back(rows->get_text(0));
    return paths;
  }

  std::optional<WatchedFile> row(const fs::path& path) {
    auto db = app.state().db.lock();
    auto found = watched_file(**db, path.string());
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::nullopt;
  }

  bool pending(const fs::path& path) {
    auto found = row(path);
    return found && !found->added_at;
  }

  test::FakeApp app;
  WatchOptions options;
  WatchMemory memory;
  int64_t wall_ms = 1'700'000'000'000;
  int64_t monotonic_ms = 0;
};

// Log lines of the test, read from the log file.
class LogFile {
 public:
  LogFile() { util::init_logging(dir_.path(), false); }
  ~LogFile() { util::shutdown_logging(); }
  std::string text() const { return test::read_file(dir_ / util::LOG_FILE_NAME); }
  size_t count(const std::string& part) const {
    const std::string all = text();
    size_t found = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++found;
    return found;
  }

 private:
  test::TempDir dir_;
};

class Watch : public ::testing::Test {
 protected:
  void SetUp() override { w.set("watch_interval", "5"); }

  // Watches `in` (made when missing), copying into `store`, and takes the folder's baseline.
  void watch_copying(const fs::path& in, const fs::path& store, bool delete_sources) {
    fs::create_directories(in);
    test::choose_storage_folder(w.app.state(), store);
    w.watch({{in.string(), false, true, delete_sources}});
    w.tick();
  }

  Watcher w;
  test::TempDir dir;
  LogFile log;
};

TEST_F(Watch, TheFirstScanRecordsWhatIsThereAndALaterFileIsImportedOnceStable) {
  const fs::path in = dir / "in";
  test::write_file(in / "old.wav", "old recording");
  w.watch({{in.string(), false, false, false}});

  w.tick();  // baseline
  auto old = w.row(in / "old.wav");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->added_at, w.wall_ms);
  EXPECT_EQ(old->seen_at, w.wall_ms);
  EXPECT_EQ(old->size, 13);
  EXPECT_EQ(test::query_int(w.app.state(), "SELECT COUNT(*) FROM watched_folders WHERE recursive = 0"), 1);
  EXPECT_TRUE(w.job_paths().empty());

  test::write_file(in / "new.wav", "new recording");
  w.tick();
  EXPECT_TRUE(w.pending(in / "new.wav"));
  const int64_t first_seen = w.row(in / "new.wav")->seen_at;
  w.tick(9999);  // 9.999 s after it was seen: still settling
  EXPECT_TRUE(w.pending(in / "new.wav"));
  EXPECT_TRUE(w.job_paths().empty());

  w.app.clear_events();
  w.tick(5000, 1);  // the next scan, 10 s after it was seen
  EXPECT_EQ(w.job_paths(), std::vector<std::string>{(in / "new.wav").string()});
  EXPECT_EQ(w.row(in / "new.wav")->added_at, first_seen + 10000);
  EXPECT_EQ(w.app.count("queue:changed"), 2u);  // the import's and the scan's
  EXPECT_FALSE(w.app.state().queue_running);
  EXPECT_NE(log.text().find("[watch][INFO] added " + (in / "new.wav").string()), std::string::npos);

  w.tick(20000);  // handled files stay handled
  EXPECT_EQ(w.job_paths().size(), 1u);
}

TEST_F(Watch, AGrowingFileStaysPendingUntilTwoScansTenSecondsApartSeeItUnchanged) {
  const fs::path in = dir / "in";
  fs::create_directories(in);
  w.watch({{in.string(), false, false, false}});
  w.tick();
  std::string content = "x";
  for (int i = 0; i < 3; ++i) {
    test::write_file(in / "growing.wav", content += "more");
    w.tick(10000);
    EXPECT_TRUE(w.pending(in / "growing.wav")) << i;
  }
  EXPECT_TRUE(w.job_paths().empty());
  w.tick(10000);
  EXPECT_EQ(w.job_paths().size(), 1u);
}

TEST_F(Watch, EmptyHiddenAndStorageFilesAreNeverImported) {
  const fs::path in = dir / "in";
  const fs::path store = in / "Записи";
  fs::create_directories(store);
  w.set("storage_dir", store.string());
  w.watch({{in.string(), true, false, false}});
  w.tick();
  test::write_file(in / "empty.wav", "");
  test::write_file(in / ".hidden.wav", "x");
  test::write_file(in / "~$lock.wav", "x");
  test::write_file(in / ".folder" / "in-hidden.wav", "x");
  test::write_file(store / "copy.wav", "x");
  test::write_file(in / "kept.mp3", "x");
  w.tick();
  w.tick(10000);
  EXPECT_EQ(w.job_paths(), std::vector<std::string>{(in / "kept.mp3").string()});
  EXPECT_EQ(test::query_int(w.app.state(), "SELECT COUNT(*) FROM watched_files"), 1);
}

// Letter case tells folders apart here: a watched folder "store" inside "in" is not the storage folder
// "Store" there, and what arrives in it is imported.
TEST_F(Watch, AWatchedFolderNamedLikeStorageButForLetterCaseIsWatched) {
  const fs::path in = dir / "in";
  fs::create_directories(in / "Store");
  fs::create_directories(in / "store");
  w.set("storage_dir", (in / "Store").string());
  w.watch({{(in / "store").string(), false, false, false}});
  w.tick();
  test::write_file(in / "store" / "new.wav", "x");
  w.tick();
  w.tick(10000);
  EXPECT_EQ(w.job_paths(), std::vector<std::string>{(in / "store" / "new.wav").string()});
}

TEST_F(Watch, AScanFollowsEveryChangeOfTheSettingsAndOtherwiseTheInterval) {
  const fs::path in = dir / "in";
  fs::create_directories(in);
  w.set("watch_interval", "30");
  w.watch({{in.string(), false, false, false}});
  w.tick();
  test::write_file(in / "a.wav", "x");
  w.tick(29000);
  EXPECT_FALSE(w.row(in / "a.wav").has_value());
  w.set("watch_auto_start", "0");  // only this key: its text changes nothing but the row
  w.tick(1);
  EXPECT_FALSE(w.row(in / "a.wav").has_value());  // the same configuration, the interval not passed
  w.set("watch_auto_start", "1");
  w.tick(1);
  EXPECT_TRUE(w.pending(in / "a.wav"));

  // Turned off and on again: no scan while off, one at once when back.
  test::write_file(in / "b.wav", "x");
  w.set("watch_enabled", "0");
  w.tick(60000);
  EXPECT_FALSE(w.row(in / "b.wav").has_value());
  w.set("watch_enabled", "1");
  w.tick(1);
  EXPECT_TRUE(w.pending(in / "b.wav"));
}

TEST(WatchConfig, StoredIntervalTexts) {
  struct Case {
    const char* stored;
    int64_t seconds;
  };
  for (const Case& c :
       {Case{"2", 5}, Case{"abc", 60}, Case{"-1", 60}, Case{"99999", 3600}, Case{"+30", 30}}) {
    test::TempDir dir;
    Watcher w;
    w.set("watch_interval", c.stored);
    fs::create_directories(dir / "in");
    w.watch({{(dir / "in").string(), false, false, false}});
    {
      auto db = w.app.state().db.lock();
      EXPECT_EQ(read_watch_config(**db).interval_s, c.seconds) << c.stored;
    }
    w.tick();
    test::write_file(dir / "in" / "a.wav", "x");
    w.tick(c.seconds * 1000 - 1);  // whole seconds elapsed: one short of the interval
    EXPECT_FALSE(w.row(dir / "in" / "a.wav").has_value()) << c.stored;
    w.tick(1);
    EXPECT_TRUE(w.pending(dir / "in" / "a.wav")) << c.stored;
  }
}

TEST(WatchConfig, DefaultsAndUnreadableTexts) {
  Watcher w;
  auto db = w.app.state().db.lock();
  EXPECT_EQ(read_watch_config(**db), WatchConfig{});
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"watch_enabled", "true"}, {"watch_auto_start", "11"}, {"watch_folders", R"([{"path":"/a"}])"}}) {
    ASSERT_TRUE(storage::set_setting(**db, key, value).has_value());
  }
  ASSERT_TRUE(storage::set_setting(**db, "storage_dir", " /store ").has_value());
  WatchConfig expected;
  expected.storage_dir = " /store ";
  EXPECT_EQ(read_watch_config(**db), expected);
}

TEST_F(Watch, AutoStartRunsTheWholeQueueAndASkippedFileIsRetriedWithItsWarning) {
  const fs::path in = dir / "in";
  fs::create_directories(in);
  w.set("watch_auto_start", "1");
  w.watch({{in.string(), false, false, false}});
  w.tick();
  {
    auto run_list = w.app.state().run_list.lock();
    **run_list = std::vector<std::string>{"other"};
  }
  ASSERT_TRUE(test::write_sparse_wav_ms(in / "short.wav", 1000));
  ASSERT_TRUE(test::write_sparse_wav_ms(in / "long.wav", 28'800'001));
  w.tick();
  w.app.clear_events();
  w.tick(10000);
  EXPECT_EQ(w.job_paths(), std::vector<std::string>{(in / "short.wav").string()});
  EXPECT_TRUE(w.app.state().queue_running);
  EXPECT_EQ(**w.app.state().run_list.lock(), std::nullopt);
  EXPECT_GE(w.app.count("queue:changed"), 2u);
  EXPECT_EQ(log.count("[watch][WARN] skipped long.wav: too_long"), 1u);

  EXPECT_TRUE(w.pending(in / "long.wav"));
  w.tick(5000);  // the window restarted at the attempt
  w.tick(5000);  // tried again, skipped alike: counted, not said again
  w.tick(10000);
  EXPECT_EQ(log.count("skipped long.wav"), 1u);
  EXPECT_TRUE(w.pending(in / "long.wav"));

  // Another state: the repeats of the last are said, and the new one once.
  ASSERT_TRUE(test::write_sparse_wav_ms(in / "long.wav", 28'800'002));
  w.tick();
  w.tick(10000);
  EXPECT_EQ(log.count("[watch][WARN] skipped long.wav: too_long (repeats: 2)"), 1u);
  EXPECT_EQ(log.count("[watch][WARN] skipped long.wav: too_long\n"), 2u);
}

// A read-only storage folder (a write-protected card) with many recordings waiting: each recording's
// failed copy is said once over many scans, so the log keeps its first lines.
TEST_F(Watch, ACopyThatFailsScanAfterScanIsSaidOncePerRecording) {
  test::DiskImage card(dir.path());
  if (card.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *card.unavailable_reason();
  const fs::path in = dir / "in";
  const fs::path store = card.root() / "store";
  watch_copying(in, store, true);
  ASSERT_EQ(card.make_read_only(), std::nullopt);
  for (int n = 0; n < 20; ++n) test::write_file(in / fmt::format("{:02}.wav", n), "recording");
  w.tick();
  w.tick(10000);  // the first tries: each said
  const std::string first_line = log.text().substr(0, log.text().find('\n'));
  ASSERT_NE(first_line.find("WARN"), std::string::npos) << first_line;
  for (int scan = 0; scan < 30; ++scan) w.tick(10000);
  EXPECT_TRUE(w.job_paths().empty());
  EXPECT_EQ(log.count("[watch][WARN] skipped 07.wav: copy_failed"), 1u);
  EXPECT_EQ(log.count("[copy][WARN] " + (in / "07.wav").string() + ": Read-only file system (os error 30)"),
            1u);
  EXPECT_EQ(log.text().substr(0, first_line.size()), first_line);
}

// A watched folder that is the storage folder seen through another path (an sftp share of it, a caching
// FUSE view of it): what is dropped there lies in the storage folder, so nothing of it is imported, nothing
// deleted, and that is said once, not at every scan.
TEST_F(Watch, AWatchedFolderThatIsTheStorageFolderSeenElsewhereImportsNothingAndSaysSoOnce) {
  const fs::path store = dir / "store";
  test::choose_storage_folder(w.app.state(), store);
  test::write_file(store / "old.wav", "copied before");
  for (const std::string view_kind : {"sftp", "bindfs"}) {
    SCOPED_TRACE(view_kind);
    const fs::path view = dir / ("view-" + view_kind);
    fs::create_directories(view);
    std::optional<test::SftpShare> sftp;
    std::optional<test::CachingView> bindfs;
    const auto& unavailable = view_kind == "sftp"
                                  ? sftp.emplace(store, view, dir / view_kind).unavailable_reason()
                                  : bindfs.emplace(store, view).unavailable_reason();
    if (unavailable) {
      std::cout << "skipped " << view_kind << ": " << *unavailable << "\n";
      continue;
    }
    const size_t said_before = log.count(WATCHED_FOLDER_IS_STORAGE);
    w.watch({{view.string(), false, true, true}});
    w.tick();
    test::write_file(view / "dropped.wav", "dropped into the view");
    for (int scan = 0; scan < 4; ++scan) w.tick(10000);
    EXPECT_TRUE(w.job_paths().empty());
    EXPECT_EQ(test::read_file(store / "dropped.wav"), "dropped into the view");
    EXPECT_EQ(test::read_file(store / "old.wav"), "copied before");
    EXPECT_EQ(log.count(view.string() + ": " + WATCHED_FOLDER_IS_STORAGE), 1u);
    EXPECT_EQ(log.count(WATCHED_FOLDER_IS_STORAGE), said_before + 1);
    w.watch({});
    w.tick();
  }
}

// An overlay mounted as the storage folder whose upper layer is a watched folder that copies and deletes its
// recordings: the storage folder's mark stands in the watched folder, whose recordings are already in the
// storage folder. Nothing of it is imported, no source is removed for a "copy" that is the source itself,
// and that is said once.
TEST_F(Watch, AWatchedFolderUnderAStorageOverlayImportsNothing) {
  const fs::path watched = dir / "watched";
  const fs::path store = dir / "store";
  fs::create_directories(watched);
  test::OverlayMount overlay(watched, store, dir.path());
  if (overlay.unavailable_reason()) GTEST_SKIP() << "no overlay: " << *overlay.unavailable_reason();
  test::choose_storage_folder(w.app.state(), store);
  w.watch({{watched.string(), false, true, true}});
  w.tick();
  test::write_file(watched / "rec.wav", "recording");
  for (int scan = 0; scan < 4; ++scan) w.tick(10000);
  EXPECT_TRUE(w.job_paths().empty());
  EXPECT_EQ(test::read_file(watched / "rec.wav"), "recording");
  EXPECT_EQ(log.count(watched.string() + ": " + WATCHED_FOLDER_IS_STORAGE), 1u);
}

// The storage folder's drive is not plugged in: the scan does not make the folder under the empty mount
// point, and the recordings wait, said once, until the folder is back.
TEST_F(Watch, RecordingsWaitForAMissingStorageFolderWithOneWarning) {
  const fs::path in = dir / "in";
  const fs::path store = dir / "drive" / "store";
  watch_copying(in, dir / "placeholder", true);
  w.set("storage_dir", store.string());
  w.tick();
  test::write_file(in / "rec.wav", "recording");
  for (int scan = 0; scan < 5; ++scan) w.tick(10000);
  EXPECT_TRUE(w.job_paths().empty());
  EXPECT_FALSE(fs::exists(dir / "drive"));
  EXPECT_TRUE(fs::exists(in / "rec.wav"));
  EXPECT_EQ(log.count(STORAGE_FOLDER_MISSING), 1u);
  EXPECT_EQ(log.count("skipped"), 0u);

  fs::create_directories(store);
  w.tick(10000);
  w.tick(10000);
  EXPECT_EQ(w.job_paths(), std::vector<std::string>{(store / "rec.wav").string()});
  EXPECT_FALSE(fs::exists(in / "rec.wav"));
}

// A crash between a job's row and its watched file's mark leaves the recording pending, with its copy
// already a job's file. The next scans take it as imported: marked, never a second job, and its source goes
// by the folder's rule (it stays where the folder keeps its recordings).
TEST_F(Watch, ARecordingWhoseCopyIsAlreadyAJobsFileIsMarkedAndGoesByItsFolder) {
  for (const bool delete_sources : {true, false}) {
    SCOPED_TRACE(delete_sources ? "copy and delete" : "copy");
    const fs::path in = dir / (delete_sources ? "deleting" : "keeping");
    const fs::path store = dir / (delete_sources ? "store1" : "store2");
    watch_copying(in, store, delete_sources);
    test::write_file(in / "rec.wav", "recording");
    test::write_file(store / "rec.wav", test::read_file(in / "rec.wav"));
    auto added = worker::import_paths(w.app, {(store / "rec.wav").string()});  // the job the crash left
    ASSERT_TRUE(added && added->added == 1);
    const size_t jobs = w.job_paths().size();
    w.tick();
    EXPECT_TRUE(w.pending(in / "rec.wav"));
    for (int scan = 0; scan < 4; ++scan) w.tick();
    EXPECT_FALSE(w.pending(in / "rec.wav"));
    EXPECT_EQ(w.job_paths().size(), jobs);
    EXPECT_EQ(fs::exists(in / "rec.wav"), !delete_sources);
    EXPECT_EQ(log.count("removed original " + (in / "rec.wav").string()), delete_sources ? 1u : 0u);
    EXPECT_EQ(log.count("added " + (in / "rec.wav").string()), 0u);
  }
}

// An append-only watched folder that copies and deletes its recordings: each is imported and copied, and
// its source refused at every scan. Over ten scans each is said once as "cannot remove", none as "removed
// original", and the log never starts afresh.
TEST_F(Watch, AnAppendOnlyFolderSaysOnceOfEachRecordingThatItStays) {
  const fs::path in = dir / "in";
  watch_copying(in, dir / "store", true);
  test::AppendOnly append_only(in);
  if (append_only.unavailable_reason()) GTEST_SKIP() << *append_only.unavailable_reason();
  const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav"};
  for (const auto& name : names) test::write_file(in / name, "recording " + name);
  for (int scan = 0; scan < 13; ++scan) w.tick();
  EXPECT_EQ(w.job_paths().size(), names.size());
  for (const auto& name : names) {
    EXPECT_TRUE(fs::exists(in / name));
    EXPECT_EQ(log.count("cannot remove " + (in / name).string() + ": Operation not permitted"), 1u) << name;
  }
  EXPECT_EQ(log.count("removed original"), 0u);
  EXPECT_EQ(log.count("added " + (in / "a.wav").string()), 1u);  // still there: the log did not start again
}

// Two names that are not UTF-8 and read alike (two Windows-1251 names, each letter a byte that UTF-8
// cannot take) are two files: each has its own row and becomes its own job.
TEST_F(Watch, TwoNamesThatReadAlikeAreTwoRecordings) {
  const fs::path in = dir / "in";
  fs::create_directories(in);
  w.watch({{in.string(), false, false, false}});
  w.tick();
  const std::string first = (in / "\xC7\xE0\xEF\xE8\xF1\xFC.wav").string();   // "Запись"
  const std::string second = (in / "\xCE\xF2\xF7\xE5\xF2\xFB.wav").string();  // "Отчеты"
  test::write_file(first, "first recording");
  test::write_file(second, "second recording");
  ASSERT_EQ(util::utf8_lossy(first), util::utf8_lossy(second));
  w.tick();
  w.tick(10000);
  auto paths = w.job_paths();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{first, second}));
}

TEST_F(Watch, AFileThatAJobAlreadyHoldsIsAcceptedWithoutImport) {
  const fs::path in = dir / "in";
  fs::create_directories(in);
  w.watch({{in.string(), false, false, false}});
  w.tick();
  test::write_file(in / "a.wav", "x");
  test::insert_job(w.app.state(), {.id = "j1", .source_path = (in / "a.wav").string()});
  w.tick();
  w.tick(10000);
  EXPECT_EQ(w.job_paths().size(), 1u);
  EXPECT_EQ(w.row(in / "a.wav")->added_at, w.wall_ms);
  EXPECT_EQ(log.count("[watch][INFO] added"), 0u);
}

// A source still present after its import (the import's own deletion failed, or deleteSource came on
// later) is deleted at a later scan only when the copy that this folder's import made of it still stands
// holding its bytes. Recorders reuse names: a file of the same name and size in the storage folder may be
// another recording, so a file of the baseline is never deleted, whatever stands beside it.
TEST_F(Watch, ASourceIsRemovedOnlyForTheCopyItsOwnImportMadeWhileThatCopyStands) {
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  test::write_file(in / "REC001.WAV", "base");     // a recording of the baseline
  test::write_file(store / "REC001.WAV", "BASE");  // another recording of that name and size
  test::write_file(in / "same.wav", "same");
  test::write_file(store / "same.wav", "same");
  test::choose_storage_folder(w.app.state(), store);
  w.watch({{in.string(), false, true, false}});  // copies, and keeps the sources for now
  w.tick();

  for (const char* name : {"kept.wav", "gone.wav", "other.wav", "owned.wav"})
    test::write_file(in / name, name);
  w.tick();
  w.tick(10000);
  ASSERT_EQ(w.job_paths().size(), 4u);
  EXPECT_EQ(w.row(in / "kept.wav")->copy_path, (store / "kept.wav").string());
  fs::remove(store / "gone.wav");
  test::write_file(store / "other.wav", "OTHER.WAV");  // the same size, other bytes
  test::insert_job(w.app.state(), {.id = "own", .source_path = (in / "owned.wav").string()});

  w.watch({{in.string(), false, true, true}});
  w.tick();
  EXPECT_FALSE(fs::exists(in / "kept.wav"));
  for (const char* name : {"REC001.WAV", "same.wav", "gone.wav", "other.wav", "owned.wav"})
    EXPECT_TRUE(fs::exists(in / name)) << name;
  EXPECT_EQ(test::read_file(store / "REC001.WAV"), "BASE");
  EXPECT_EQ(log.count("[watch][INFO] removed original " + (in / "kept.wav").string()), 1u);
  EXPECT_EQ(log.count("removed original"), 1u);
  w.tick();
  EXPECT_EQ(log.count("removed original"), 1u);
}

// Restores the copy's seam when a test ends.
struct PlacementHook {
  explicit PlacementHook(std::function<void(const std::string&)> hook) {
    storage::set_before_placing_copy(std::move(hook));
  }
  ~PlacementHook() { storage::set_before_placing_copy(nullptr); }
};

// add_paths copies on its thread while the watcher imports on its own, and recorders reuse names: two
// imports of REC001.WAV meet in the storage folder. Whichever takes the name first, held between its
// choice of the name and the rename that gives the copy its name, the other never replaces that copy:
// each recording ends with its own file and its own job, and the watched source is deleted only for its
// own copy.
TEST(WatchRace, TwoImportsOfOneNameAtOnceEachKeepTheirRecording) {
  for (const bool watcher_first : {true, false}) {
    for (const bool same_size : {true, false}) {
      SCOPED_TRACE(fmt::format("{} first, {} sizes", watcher_first ? "the watcher" : "add_paths",
                               same_size ? "equal" : "different"));
      Watcher w;
      test::TempDir dir;
      const fs::path in = dir / "in";
      const fs::path picked = dir / "picked" / "REC001.WAV";
      const fs::path store = dir / "store";
      const std::string watched_bytes = test::pattern_bytes(3000);
      const std::string picked_bytes = std::string(same_size ? 3000 : 5000, 'p');
      test::write_file(picked, picked_bytes);
      fs::create_directories(in);
      w.set("watch_interval", "5");
      w.set("storage_dir", store.string());
      fs::create_directories(store);
      w.set("copy_manual", "1");
      w.watch({{in.string(), false, true, true}});
      w.tick();
      test::write_file(in / "REC001.WAV", watched_bytes);
      w.tick();

      std::expected<worker::ImportResult, std::string> picked_import;
      auto import_picked = [&] { picked_import = worker::import_paths(w.app, {picked.string()}); };
      bool held = false;
      PlacementHook hook([&](const std::string&) {
        if (std::exchange(held, true)) return;  // only the first copy is held
        if (watcher_first) {
          import_picked();
        } else {
          w.tick(10000);
        }
      });
      if (watcher_first) {
        w.tick(10000);
      } else {
        import_picked();
      }
      ASSERT_TRUE(held);

      ASSERT_TRUE(picked_import.has_value()) << picked_import.error();
      EXPECT_EQ(picked_import->added, 1u);
      const auto jobs = w.job_paths();
      ASSERT_EQ(jobs.size(), 2u);
      std::set<std::string> contents;
      for (const auto& path : jobs) {
        EXPECT_TRUE(storage::is_inside_folder(path, store.string())) << path;
        contents.insert(test::read_file(path));
      }
      EXPECT_EQ(contents, (std::set<std::string>{watched_bytes, picked_bytes}));
      EXPECT_FALSE(fs::exists(in / "REC001.WAV"));
      EXPECT_EQ(test::read_file(picked), picked_bytes);
      EXPECT_EQ(w.row(in / "REC001.WAV")->copy_path.has_value(), true);
      EXPECT_EQ(test::read_file(*w.row(in / "REC001.WAV")->copy_path), watched_bytes);
    }
  }
}

TEST_F(Watch, AnImportedWatchedFileIsCopiedAndItsSourceDeleted) {
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  watch_copying(in, store, true);
  test::write_file(in / "a.wav", "recording");
  w.tick();
  w.tick(10000);
  EXPECT_EQ(w.job_paths(), std::vector<std::string>{(store / "a.wav").string()});
  EXPECT_FALSE(fs::exists(in / "a.wav"));
}

// A watched folder that copies and deletes its sources, with a storage folder whose names hold what a
// link makes of them: every recording is copied under a free name within its scan, each link stays, and
// the source goes only for its own copy.
TEST_F(Watch, NamesHeldByLinksOrFoldersInTheStorageFolderNeitherStopNorFoolTheImport) {
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  fs::create_directories(store);
  test::write_file(dir / "elsewhere.wav", "recording e");
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } holders[] = {
      {"a", [&](const fs::path& at) { fs::create_symlink(dir / "gone", at); }},
      {"b", [](const fs::path& at) { fs::create_symlink(at, at); }},
      {"c", [&](const fs::path& at) { fs::create_symlink(dir / "elsewhere.wav", at); }},
      {"d", [&](const fs::path& at) { fs::create_symlink(in / "d.wav", at); }},  // back to the source
      {"e", [](const fs::path& at) { fs::create_directories(at); }},
  };
  for (const auto& holder : holders) {
    holder.plant(store / (std::string(holder.name) + ".wav"));
    holder.plant(store / (std::string(holder.name) + " (2).wav"));
  }
  watch_copying(in, store, true);
  for (const auto& holder : holders)
    test::write_file(in / (std::string(holder.name) + ".wav"), std::string("recording ") + holder.name);
  w.tick();
  w.tick(10000);

  const auto jobs = w.job_paths();
  ASSERT_EQ(jobs.size(), std::size(holders));
  for (const auto& holder : holders) {
    const std::string name = holder.name;
    SCOPED_TRACE(name);
    const fs::path copy = store / (name + " (3).wav");
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), copy.string()), jobs.end());
    EXPECT_EQ(test::read_file(copy), "recording " + name);
    EXPECT_FALSE(fs::exists(in / (name + ".wav")));
    for (const auto& held : {store / (name + ".wav"), store / (name + " (2).wav")})
      EXPECT_TRUE(fs::is_symlink(held) || fs::is_directory(held)) << held;
  }
  EXPECT_TRUE(fs::is_symlink(store / "d.wav"));
  EXPECT_FALSE(fs::exists(store / "d.wav"));  // it leads to the source, which went for its copy
}

// The storage folder reached another way — a link to it, the folder written with "/.", a bind mount — is
// the storage folder: a watched folder that is it imports nothing of it (as when both are written the
// same), a recording dropped there is never taken for its own copy and deleted, and one added by hand
// from there becomes a job as it stands, without a copy.
TEST_F(Watch, TheStorageFolderUnderAnotherPathIsTheStorageFolder) {
  const fs::path card = dir / "card";
  fs::create_directories(card);
  fs::create_directory_symlink(card, dir / "store");
  fs::create_directories(dir / "mounted");
  test::BindMount bound(card, dir / "mounted");
  const struct {
    const char* what;
    fs::path storage;
    fs::path watched;
  } cases[] = {
      {"watched through a link", card, dir / "store"},
      {"stored through a link", dir / "store", card},
      {"watched as folder/.", card, card / "."},
      {"stored as folder/.", card / ".", card},
      {"watched through a bind mount", card, dir / "mounted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (fs::path(c.watched) == dir / "mounted" && bound.unavailable_reason()) {
      std::cout << "[  SKIPPED ] no bind mount: " << *bound.unavailable_reason() << "\n";
      continue;
    }
    Watcher watcher;
    watcher.set("watch_interval", "5");
    watcher.set("storage_dir", c.storage.string());
    watcher.set("copy_manual", "1");
    watcher.watch({{c.watched.string(), false, true, true}});
    watcher.tick();
    const fs::path dropped = c.watched / (std::string(c.what) + ".wav");
    test::write_file(dropped, "recording");
    watcher.tick();
    watcher.tick(10000);
    watcher.tick(10000);
    EXPECT_EQ(test::read_file(dropped), "recording");
    EXPECT_TRUE(watcher.job_paths().empty());

    auto added = worker::import_paths(watcher.app, {dropped.string()});
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_EQ(added->added, 1u);
    EXPECT_EQ(watcher.job_paths(), std::vector<std::string>{dropped.string()});
    EXPECT_EQ(test::read_file(dropped), "recording");
    fs::remove(dropped);
  }
}

// A recorder rewrites a recording's header (its size stays) while the folder copies it to delete it: no
// copy is made of it and it stays, pending; the next scan after it has been quiet copies it again, whole,
// and only then does it go.
TEST_F(Watch, ASourceRewrittenWhileCopiedStaysAndIsCopiedAgainWhole) {
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  watch_copying(in, store, true);
  const std::string first = test::pattern_bytes(3000);
  std::string rewritten = first;
  rewritten.replace(0, 4, "RIFF");
  test::write_file(in / "rec.wav", first);
  // Quiet for a while, as the stability window has it: the rewrite moves its times.
  fs::last_write_time(in / "rec.wav", fs::last_write_time(in / "rec.wav") - std::chrono::hours(1));
  w.tick();
  PlacementHook hook([&](const std::string&) {
    storage::set_before_placing_copy(nullptr);
    test::write_file(in / "rec.wav", rewritten);
  });
  w.tick(10000);
  EXPECT_TRUE(w.job_paths().empty());
  EXPECT_EQ(test::read_file(in / "rec.wav"), rewritten);
  EXPECT_TRUE(w.pending(in / "rec.wav"));
  EXPECT_FALSE(fs::exists(store / "rec.wav"));

  w.tick(10000);
  w.tick(10000);
  EXPECT_EQ(w.job_paths(), std::vector<std::string>{(store / "rec.wav").string()});
  EXPECT_EQ(test::read_file(store / "rec.wav"), rewritten);
  EXPECT_FALSE(fs::exists(in / "rec.wav"));
}

// De-duplicators replace copies by links: a copy that became a link back to its source (or a second name
// of it) is no copy, and the source stays. A link that stood under the name before the recording came is
// left, and the recording gets a copy of its own under a free name before it goes.
TEST_F(Watch, ACopyThatIsALinkToItsSourceNeverLetsTheSourceGo) {
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  watch_copying(in, store, false);  // keeps the sources for now
  test::write_file(in / "soft.wav", "soft");
  test::write_file(in / "hard.wav", "hard");
  w.tick();
  w.tick(10000);
  ASSERT_EQ(w.job_paths().size(), 2u);
  fs::remove(store / "soft.wav");
  fs::create_symlink(in / "soft.wav", store / "soft.wav");
  fs::remove(store / "hard.wav");
  fs::create_hard_link(in / "hard.wav", store / "hard.wav");
  fs::create_symlink(in / "early.wav", store / "early.wav");  // leads nowhere until the recording comes

  w.watch({{in.string(), false, true, true}});
  w.tick();
  EXPECT_EQ(test::read_file(in / "soft.wav"), "soft");
  EXPECT_EQ(test::read_file(in / "hard.wav"), "hard");
  EXPECT_EQ(log.count("removed original"), 0u);

  test::write_file(in / "early.wav", "early");
  w.tick();
  w.tick(10000);
  EXPECT_EQ(w.job_paths().size(), 3u);
  EXPECT_EQ(test::read_file(store / "early (2).wav"), "early");
  EXPECT_FALSE(fs::exists(in / "early.wav"));
  EXPECT_TRUE(fs::is_symlink(store / "early.wav"));
}

// A folder whose sources cannot be deleted (a write-protected card) says so once per file, not at every
// scan.
TEST_F(Watch, AnUndeletableSourceIsLoggedOnceOverManyScans) {
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  watch_copying(in, store, true);
  test::write_file(in / "rec.wav", "recording");
  test::Undeletable protect(in / "rec.wav");
  if (protect.unavailable_reason()) GTEST_SKIP() << *protect.unavailable_reason();
  w.tick();
  for (int scan = 0; scan < 10; ++scan) w.tick(10000);
  EXPECT_EQ(w.job_paths(), std::vector<std::string>{(store / "rec.wav").string()});
  EXPECT_TRUE(fs::exists(in / "rec.wav"));
  EXPECT_EQ(log.count("cannot remove " + (in / "rec.wav").string()), 1u);
}

TEST_F(Watch, SwitchingRecursiveTakesANewBaselineAndClearingMakesFilesNewAgain) {
  const fs::path in = dir / "in";
  test::write_file(in / "top.wav", "x");
  w.watch({{in.string(), false, false, false}});
  w.tick();
  test::write_file(in / "sub" / "deep.wav", "x");
  w.tick();
  EXPECT_FALSE(w.row(in / "sub" / "deep.wav").has_value());

  w.watch({{in.string(), true, false, false}});
  w.tick();
  EXPECT_TRUE(w.row(in / "sub" / "deep.wav")->added_at.has_value());
  EXPECT_EQ(test::query_int(w.app.state(), "SELECT recursive FROM watched_folders"), 1);

  EXPECT_EQ(clear_watched_files(w.app.state()), util::Json(2));
  EXPECT_EQ(test::query_int(w.app.state(), "SELECT COUNT(*) FROM watched_folders"), 1);
  w.tick();
  EXPECT_TRUE(w.pending(in / "top.wav"));
  w.tick(10000);
  EXPECT_EQ(w.job_paths().size(), 2u);
}

// A scan does not look again at the files of folders in which nothing has changed; whatever changes in
// them is seen by the next scan all the same, in a sub-folder that held no audio too.
TEST_F(Watch, AChangeInAFolderWhereNothingHappenedForAWhileIsSeenByTheNextScan) {
  const fs::path in = dir / "in";
  test::write_file(in / "a.wav", "aaaa");
  test::write_file(in / "b.wav", "bbbb");
  fs::create_directories(in / "sub");
  w.watch({{in.string(), true, false, false}});
  w.tick();  // baseline
  for (int i = 0; i < 3; ++i) w.tick();
  ASSERT_FALSE(w.pending(in / "a.wav"));

  std::ofstream(in / "a.wav", std::ios::app) << "more";
  w.tick();
  EXPECT_TRUE(w.pending(in / "a.wav"));
  EXPECT_FALSE(w.pending(in / "b.wav"));

  w.tick();
  const auto b_mtime = fs::last_write_time(in / "b.wav");
  fs::last_write_time(in / "b.wav", b_mtime + std::chrono::seconds(1));
  test::write_file(in / "sub" / "c.wav", "c");
  w.tick();
  EXPECT_TRUE(w.pending(in / "b.wav"));
  EXPECT_TRUE(w.pending(in / "sub" / "c.wav"));

  // Nothing changes any more: the waiting files are imported once stable, as ever.
  w.tick(10000);
  EXPECT_EQ(w.job_paths().size(), 3u);
}

// The kernel tells a folder nothing of a write through a hard link kept in another folder, so the folder
// looks unchanged while the file grows: a waiting file is looked at again at every scan all the same.
TEST_F(Watch, AFileWrittenThroughAHardLinkOutsideIsImportedOnlyOnceQuietAndWhole) {
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  fs::create_directories(in);
  fs::create_directories(store);
  w.set("storage_dir", store.string());
  w.watch({{in.string(), false, true, false}});
  w.tick();  // baseline

  std::string content = test::pattern_bytes(1000);
  test::write_file(dir / "outside" / "rec.wav", content);
  fs::create_hard_link(dir / "outside" / "rec.wav", in / "rec.wav");
  w.tick();
  ASSERT_TRUE(w.pending(in / "rec.wav"));
  for (int i = 0; i < 4; ++i) {
    const std::string more = test::pattern_bytes(1000 * (i + 2)).substr(1000 * (i + 1));
    std::ofstream(dir / "outside" / "rec.wav", std::ios::app) << more;
    content += more;
    w.tick();
    EXPECT_TRUE(w.pending(in / "rec.wav")) << i;
    EXPECT_TRUE(w.job_paths().empty()) << i;
  }
  w.tick(9999);  // quiet, but not yet for the window
  EXPECT_TRUE(w.job_paths().empty());
  w.tick(5000, 1);  // the next scan, 10 s after the last change
  EXPECT_EQ(w.job_paths(), std::vector<std::string>{(store / "rec.wav").string()});
  EXPECT_TRUE(test::read_file(store / "rec.wav") == content);
  EXPECT_EQ(w.row(in / "rec.wav")->size, 5000);
}

// A write through a hard link kept outside the folder reaches none of its marks, also to a file handled
// long ago; such a change is seen all the same when the folder is looked at in full, which it is at least
// every SCANS_PER_FULL_LOOK scans, and the grown recording is imported again.
TEST_F(Watch, AHandledFileGrownThroughAHardLinkOutsideIsImportedAgain) {
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  fs::create_directories(in);
  w.set("storage_dir", store.string());
  fs::create_directories(store);
  w.watch({{in.string(), false, true, false}});
  w.tick();  // baseline
  test::write_file(dir / "outside" / "rw.wav", test::pattern_bytes(1000));
  fs::create_hard_link(dir / "outside" / "rw.wav", in / "rw.wav");
  w.tick();
  w.tick(10000);
  ASSERT_EQ(w.job_paths().size(), 1u);
  for (int i = 0; i < 3; ++i) w.tick();  // quiet scans: nothing changed in the folder

  std::ofstream(dir / "outside" / "rw.wav", std::ios::app) << std::string(12 * 1024, 'm');
  int scans = 0;
  while (!w.pending(in / "rw.wav") && scans < static_cast<int>(SCANS_PER_FULL_LOOK)) {
    w.tick();
    ++scans;
  }
  EXPECT_TRUE(w.pending(in / "rw.wav")) << "after " << scans << " scans";
  w.tick(10000);
  const auto jobs = w.job_paths();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(test::read_file(jobs[1]).size(), 1000u + 12 * 1024);
}

// A watched recording that the import skips (too long) keeps its copy in the storage folder and is tried
// again at every scan: the copy is known to hold the recording's bytes from the moment it was made, so
// the retries read neither file again.
TEST_F(Watch, ASkippedRecordingIsReadOnceAcrossItsRetries) {
  struct SettledAtOnce {
    SettledAtOnce() { storage::set_settled_age(std::chrono::nanoseconds(0)); }
    ~SettledAtOnce() { storage::set_settled_age(std::chrono::seconds(5)); }
  } settled;
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  fs::create_directories(in);
  w.set("storage_dir", store.string());
  fs::create_directories(store);
  w.watch({{in.string(), false, true, false}});
  w.tick();
  ASSERT_TRUE(test::write_sparse_wav_ms(in / "long.wav", 28'800'001));  // a sparse file of about 29 MB
  w.tick();
  w.tick(10000);
  ASSERT_EQ(log.count("skipped long.wav: too_long"), 1u);
  ASSERT_TRUE(fs::exists(store / "long.wav"));

  const uint64_t before = test::bytes_read_by_process();
  for (int retry = 0; retry < 10; ++retry) w.tick(10000);
  EXPECT_EQ(w.row(in / "long.wav")->seen_at, w.wall_ms);   // tried again at the last scan
  EXPECT_EQ(log.count("skipped long.wav: too_long"), 1u);  // and not said again
  EXPECT_LT(test::bytes_read_by_process() - before, fs::file_size(in / "long.wav"));
  EXPECT_TRUE(w.job_paths().empty());
}

// A tree with more folders than the watcher may mark holds none and is listed whole at every scan, which
// is logged once; a tree that fits keeps its marks.
TEST_F(Watch, ATreeWithMoreFoldersThanMarksIsListedWholeAtEveryScan) {
  const fs::path in = dir / "in";
  const fs::path small = dir / "small";
  for (const char* a : {"a", "b", "c"}) {
    for (const char* b : {"a", "b", "c"}) {
      for (const char* c : {"a", "b", "c"}) fs::create_directories(in / a / b / c);
    }
  }
  const fs::path deepest = in / "c" / "b" / "a" / "4" / "5" / "6";
  fs::create_directories(deepest);
  fs::create_directories(small / "sub");
  w.options.max_folder_marks = 16;  // the trees hold 43 and 2 folders
  const size_t held_before = test::inotify_watches_held();
  w.watch({{small.string(), true, false, false}, {in.string(), true, false, false}});
  w.tick();  // baselines
  w.tick();
  EXPECT_EQ(test::inotify_watches_held() - held_before, 2u);  // the small tree's

  test::write_file(deepest / "deep.wav", "deep");
  test::write_file(in / "top.wav", "top");
  test::write_file(in / "a" / "c" / "middle.wav", "middle");
  test::write_file(small / "sub" / "near.wav", "near");
  w.tick();
  w.tick(10000);
  const auto jobs = w.job_paths();
  EXPECT_EQ(std::set<std::string>(jobs.begin(), jobs.end()),
            (std::set<std::string>{(deepest / "deep.wav").string(), (in / "top.wav").string(),
                                   (in / "a" / "c" / "middle.wav").string(),
                                   (small / "sub" / "near.wav").string()}));
  test::write_file(in / "b" / "later.wav", "later");
  w.tick();
  w.tick(10000);
  EXPECT_EQ(w.job_paths().size(), 5u);
  EXPECT_EQ(log.count("[watch][WARN] " + in.string() + ": " + TOO_MANY_FOLDERS), 1u);
  EXPECT_EQ(log.count(TOO_MANY_FOLDERS), 1u);
  EXPECT_EQ(test::inotify_watches_held() - held_before, 2u);
}

TEST_F(Watch, BadFoldersListsAndLocksOnlyLogAndTheScanGoesOn) {
  const fs::path in = dir / "in";
  fs::create_directories(in);
  const std::string missing = (dir / "missing").string();
  w.watch({{missing, false, false, false}, {in.string(), false, false, false}});
  w.tick();
  EXPECT_EQ(log.count("[watch][WARN] " + missing + ": folder is not readable"), 1u);
  EXPECT_EQ(test::query_int(w.app.state(), "SELECT COUNT(*) FROM watched_folders"), 1);

  // A list that does not read watches nothing.
  test::write_file(in / "a.wav", "x");
  w.set("watch_folders", "[{\"path\":");
  w.tick();
  EXPECT_FALSE(w.row(in / "a.wav").has_value());

  // A database error of the folder query names the folder.
  w.watch({{in.string(), false, false, false}});
  {
    auto db = w.app.state().db.lock();
    ASSERT_TRUE((*db)->exec("ALTER TABLE watched_folders RENAME TO watched_folders_gone").has_value());
  }
  w.tick();
  EXPECT_EQ(log.count("[watch][WARN] " + in.string() + ": no such table: watched_folders"), 1u);

  w.app.state().db.poison_for_test();
  w.tick(60000);  // nothing happens, nothing stops
  EXPECT_EQ(log.count("[watch][WARN]"), 2u);
}

TEST(WatchLoop, TheThreadTicksOnItsOwnAndEndsOnRequest) {
  Watcher w;
  test::TempDir dir;
  test::write_file(dir / "in" / "a.wav", "x");
  w.watch({{(dir / "in").string(), false, false, false}});
  std::atomic<bool> quit{false};
  WatchOptions options;
  options.tick = std::chrono::milliseconds(10);
  options.quit = &quit;
  std::thread thread([&] { watch_loop(w.app, options); });
  test::eventually(
      [&] { return test::query_int(w.app.state(), "SELECT COUNT(*) FROM watched_folders") != 0; });
  quit = true;
  thread.join();
  EXPECT_EQ(test::query_int(w.app.state(), "SELECT COUNT(*) FROM watched_folders"), 1);
}

// ---- a folder on a share that does not answer ------------------------------------------------------

// Whether the condition turns true.
bool comes_true(const std::function<bool()>& condition) {
  return test::eventually(condition, std::chrono::milliseconds(100));
}

// A watched folder on a share whose server went away (a FUSE mount that never answers) holds up its own
// scans alone: the local folder's recording becomes a job in its usual two scans, no tick waits, and the
// folder that waits holds one thread whatever the ticks and the settings do meanwhile. Once the share is
// cut off, its scan returns and says what the folder answered, once, and the folder is scanned again.
TEST(WatchDeadShare, AFolderThatDoesNotAnswerHoldsUpOnlyItself) {
  test::TempDir dir;
  LogFile log;
  const fs::path local = dir / "local";
  const fs::path share = dir / "share";
  const fs::path on_share = share / "in";  // nothing of that name under the mount point
  fs::create_directories(local);
  fs::create_directories(share);
  // The scans run beside this thread from here on: the clocks are read on the scanners'.
  std::atomic<int64_t> wall{1'700'000'000'000};
  std::atomic<int64_t> monotonic{0};
  Watcher w;
  w.options.now_ms = [&] { return wall.load(); };
  w.options.monotonic_ms = [&] { return monotonic.load(); };
  // A tick on a thread of its own, so that one that waits on a folder fails the test: false when it has
  // not returned within 20 s (the share is then cut off, which ends the wait).
  std::function<void()> cut_off = [] {};
  auto tick = [&](int64_t ms) {
    wall += ms;
    monotonic += ms;
    auto ticked = std::async(std::launch::async, [&] { watch_tick(w.app, w.memory, w.options); });
    if (ticked.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    cut_off();
    return false;
  };
  w.set("watch_interval", "5");
  w.watch({{local.string(), false, false, false}});
  ASSERT_TRUE(tick(5000));  // the local folder's baseline
  FolderScanner* local_scanner = w.memory.scanners.find(local.string());
  ASSERT_NE(local_scanner, nullptr);
  auto local_done = [&] { return !local_scanner->status().busy; };

  // The share's scanner starts from this thread, in the dead mount's namespace; the local folder's
  // started before it and never sees the mount.
  test::DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  cut_off = [&] { dead.cut(); };
  w.options.wait_for_scans = false;
  const std::vector<storage::WatchFolder> both{{on_share.string(), false, false, false},
                                               {local.string(), false, false, false}};
  w.watch(both);
  ASSERT_TRUE(tick(5000)) << "the tick waits on a folder";
  ASSERT_TRUE(comes_true([] { return test::threads_waiting_on_fuse(::getpid()).size() == 1; }));
  EXPECT_EQ(test::threads_waiting_on_fuse(::getpid()), std::vector<std::string>{"watch-folder"});
  ASSERT_TRUE(comes_true(local_done)) << "the local folder's scan waits";

  test::write_file(local / "rec.wav", "recording");
  for (const int64_t step : {5000, 10000}) {
    ASSERT_TRUE(tick(step)) << "the tick waits on a folder";
    ASSERT_TRUE(comes_true(local_done)) << "the local folder's scan waits";
  }
  EXPECT_EQ(w.job_paths(), std::vector<std::string>{(local / "rec.wav").string()});

  // Taken out of the list and put back while it waits: the same thread, still the only one waiting.
  w.watch({{local.string(), false, false, false}});
  ASSERT_TRUE(tick(5000)) << "the tick waits on a folder";
  w.watch(both);
  ASSERT_TRUE(tick(5000)) << "the tick waits on a folder";
  FolderScanner* share_scanner = w.memory.scanners.find(on_share.string());
  ASSERT_NE(share_scanner, nullptr);
  EXPECT_TRUE(share_scanner->status().busy);
  EXPECT_EQ(test::threads_named("watch-folder"), 2u);
  EXPECT_EQ(test::threads_waiting_on_fuse(::getpid()), std::vector<std::string>{"watch-folder"});

  dead.cut();
  ASSERT_TRUE(comes_true([&] { return !share_scanner->status().busy; }));
  EXPECT_EQ(test::threads_waiting_on_fuse(::getpid()), std::vector<std::string>{});
  const std::string answer = "[watch][WARN] " + on_share.string() + ": folder is not readable";
  EXPECT_EQ(log.count(answer), 1u);
  // The folder is scanned again as before, at once under the settings changed meanwhile.
  w.options.wait_for_scans = true;
  ASSERT_TRUE(tick(1));
  EXPECT_EQ(log.count(answer), 2u);
  // Out of the list for good: its scanner ends.
  w.watch({{local.string(), false, false, false}});
  ASSERT_TRUE(tick(5000));
  EXPECT_TRUE(comes_true([] { return test::threads_named("watch-folder") == 1; }));
}

// ---- the walk -----------------------------------------------------------------------------------

std::set<std::string> walk(const fs::path& folder, bool recursive) {
  std::vector<std::string> out;
  EXPECT_TRUE(collect_audio_files(folder.string(), recursive, 0, out));
  return {out.begin(), out.end()};
}

TEST(Walk, AudioFilesDownToSixLevelsWithoutHiddenEntriesOrLinks) {
  test::TempDir dir;
  const fs::path in = dir / "in";
  test::write_file(in / "a.WAV", "x");
  test::write_file(in / "notes.txt", "x");
  test::write_file(in / ".hidden.mp3", "x");
  test::write_file(in / "~$temp.m4a", "x");
  test::write_file(in / ".cache" / "inside.ogg", "x");
  fs::path deep = in;
  for (int level = 1; level <= 7; ++level) {
    deep /= "d" + std::to_string(level);
    test::write_file(deep / ("level" + std::to_string(level) + ".flac"), "x");
  }
  test::write_file(dir / "outside" / "linked.wav", "x");
  fs::create_symlink(dir / "outside", in / "folder-link");
  fs::create_symlink(dir / "outside" / "linked.wav", in / "file-link.wav");
  ::mkfifo((in / "pipe.wav").c_str(), 0600);

  const std::string base = in.string();
  EXPECT_EQ(walk(in, false), std::set<std::string>{base + "/a.WAV"});
  std::set<std::string> expected{base + "/a.WAV"};
  std::string folder = base;
  for (int level = 1; level <= 6; ++level) {
    folder += "/d" + std::to_string(level);
    expected.insert(folder + "/level" + std::to_string(level) + ".flac");
  }
  EXPECT_EQ(walk(in, true), expected);
  // A folder text that ends in "/" gets none added.
  std::vector<std::string> out;
  ASSERT_TRUE(collect_audio_files(base + "/", false, 0, out));
  EXPECT_EQ(out, std::vector<std::string>{base + "/a.WAV"});
}

TEST(Walk, AFolderThatCannotBeListedLeavesTheOutputAlone) {
  test::TempDir dir;
  std::vector<std::string> out{"kept"};
  EXPECT_FALSE(collect_audio_files((dir / "missing").string(), true, 0, out));
  test::write_file(dir / "file.wav", "x");
  EXPECT_FALSE(collect_audio_files((dir / "file.wav").string(), true, 0, out));
  EXPECT_EQ(out, std::vector<std::string>{"kept"});
}

TEST(WatchCommands, FolderAudioFilesAndClearWatchedFilesThroughTheDispatcher) {
  test::FakeApp app;
  app.run_setup();
  test::TempDir dir;
  fs::create_directories(dir / "empty");
  auto call = [&](const std::string& name, const util::Json& args) {
    return test::dispatch_and_wait(app, name, args);
  };
  EXPECT_EQ(call("folder_audio_files", {{"path", (dir / "empty").string()}, {"recursive", true}}),
            util::Json::array());
  EXPECT_EQ(call("folder_audio_files", {{"path", (dir / "missing").string()}, {"recursive", false}}),
            std::unexpected(std::string("folder is not readable")));
  test::write_file(dir / "full" / "b.mp3", "x");
  test::write_file(dir / "full" / std::string("\xff.wav"), "x");
  auto listed = call("folder_audio_files", {{"path", (dir / "full").string()}, {"recursive", false}});
  ASSERT_TRUE(listed.has_value());
  std::set<std::string> names{(*listed)[0].get<std::string>(), (*listed)[1].get<std::string>()};
  // A name that is not UTF-8 is listed by its own text, the file URI of its bytes.
  EXPECT_EQ(names, (std::set<std::string>{(dir / "full" / "b.mp3").string(),
                                          "file://" + (dir / "full").string() + "/%FF.wav"}));

  EXPECT_EQ(call("clear_watched_files", util::Json::object()), util::Json(0));
  {
    auto db = app.state().db.lock();
    ASSERT_TRUE(mark_watched_file_pending(**db, "/a.wav", 1, 2, 3).has_value());
    ASSERT_TRUE(mark_watched_file_added(**db, "/a.wav", 4, std::nullopt).has_value());
  }
  EXPECT_EQ(call("clear_watched_files", util::Json::object()), util::Json(1));
  app.state().db.poison_for_test();
  EXPECT_EQ(call("clear_watched_files", util::Json::object()),
            std::unexpected(std::string("poisoned lock: another task failed inside")));
}

// The storage folder moved while it was not there: a watched folder holding its mark at another path is it.
class WatchedMovedArchive : public Watch {
 protected:
  // A few recordings of their own bytes copied into `store` as jobs; their paths by id.
  std::map<std::string, std::string> make_archive(const fs::path& store) {
    test::choose_storage_folder(w.app.state(), store);
    w.set("copy_manual", "1");
    std::vector<std::string> sources;
    for (int at = 0; at < 3; ++at) {
      const fs::path source = store.parent_path() / "sources" / fmt::format("rec {}.wav", at);
      test::write_file(source, std::string(5000 + at * 70000, static_cast<char>('a' + at)) + store.string());
      sources.push_back(source.string());
    }
    auto imported = worker::import_paths(w.app, sources);
    EXPECT_TRUE(imported.has_value()) << imported.error();
    return jobs();
  }

  std::map<std::string, std::string> jobs() {
    std::map<std::string, std::string> found;
    auto db = w.app.state().db.lock();
    auto rows = (*db)->prepare("SELECT id, source_path FROM jobs");
    while (*rows->step()) found[rows->get_text(0)] = rows->get_text(1);
    return found;
  }

  std::string storage_dir() {
    auto db = w.app.state().db.lock();
    return storage::get_setting(**db, "storage_dir").value_or("");
  }

  // `moved` watched: the setting follows it, every job plays from the same name there, the window is told,
  // and a recording dropped there is not imported (it lies in the storage folder), and not said to.
  void expect_followed(const fs::path& moved, const std::map<std::string, std::string>& before) {
    w.app.clear_events();
    w.watch({{moved.string(), false, true, false}});
    w.tick();
    EXPECT_EQ(storage_dir(), moved.string());
    EXPECT_EQ(w.app.count(SETTINGS_CHANGED_EVENT), 1u);
    EXPECT_GE(w.app.count("queue:changed"), 1u);
    const auto now = jobs();
    ASSERT_EQ(now.size(), before.size());
    for (const auto& [id, path] : before) {
      EXPECT_EQ(now.at(id), (moved / fs::path(path).filename()).string());
      EXPECT_EQ(core::answer_here(commands::audio_source(w.app, id)), util::Json(now.at(id)));
    }
    test::write_file(moved / "dropped.wav", "dropped into the storage folder");
    for (int scan = 0; scan < 4; ++scan) w.tick(10000);
    EXPECT_EQ(jobs(), now);
    EXPECT_EQ(storage_dir(), moved.string());
    EXPECT_EQ(log.count(WATCHED_FOLDER_IS_STORAGE), 0u);
  }
};

// The drive's mount point renamed (/media/u/CARD to /media/u/CARD1) and the new one watched.
TEST_F(WatchedMovedArchive, AWatchedFolderAtTheRenamedMountPointBecomesTheStorageFolder) {
  const fs::path card = dir / "media" / "CARD";
  const auto before = make_archive(card);
  ASSERT_EQ(before.size(), 3u);
  const fs::path card1 = dir / "media" / "CARD1";
  fs::rename(card, card1);
  expect_followed(card1, before);
}

// The storage folder copied to another drive with cp -a, the first drive unplugged, the copy watched.
TEST_F(WatchedMovedArchive, AWatchedCopyOnAnotherDriveBecomesTheStorageFolderWhileTheFirstIsAway) {
  test::TempDir disks;
  test::DiskImage first(disks / "one");
  if (first.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *first.unavailable_reason();
  test::DiskImage second(disks / "two", {.own_namespace = false});
  ASSERT_FALSE(second.unavailable_reason()) << *second.unavailable_reason();
  const fs::path store = first.root() / "store";
  const auto before = make_archive(store);
  ASSERT_EQ(before.size(), 3u);
  const fs::path copy = second.root() / "archive" / "store";
  fs::create_directories(copy.parent_path());
  const std::string command = "cp -a '" + store.string() + "' '" + copy.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The import reads its recordings' waveforms in the background: the drive comes out once they are read.
  std::optional<std::string> held;
  ASSERT_TRUE(test::eventually([&] { return !(held = first.unplug()); })) << *held;
  expect_followed(copy, before);
}

// Nothing follows a watched copy while the storage folder stands with its mark, nor a folder holding
// another archive's mark while it is away.
TEST_F(WatchedMovedArchive, ACopyBesideTheStorageFolderOrAnotherArchiveIsNotFollowed) {
  for (const bool another_mark : {false, true}) {
    SCOPED_TRACE(another_mark ? "another archive's mark" : "the storage folder stands");
    const fs::path root = dir / (another_mark ? "other" : "beside");
    const fs::path store = root / "store";
    make_archive(store);
    const auto before = jobs();
    const fs::path copy = root / "copy";
    fs::copy(store, copy, fs::copy_options::recursive);
    if (another_mark) {
      test::write_file(copy / ".zaltrin-storage", "another archive's mark\n");
      fs::remove_all(store);
    }
    w.app.clear_events();
    w.watch({{copy.string(), false, true, false}});
    for (int scan = 0; scan < 3; ++scan) w.tick(10000);
    EXPECT_EQ(storage_dir(), store.string());
    EXPECT_EQ(jobs(), before);
    EXPECT_EQ(w.app.count(SETTINGS_CHANGED_EVENT), 0u);
    w.watch({});
    w.tick();
  }
}

}  // namespace
}  // namespace zaltrin::watch
