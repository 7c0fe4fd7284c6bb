#include "watch/watch_loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "commands/dispatcher.h"
#include "storage/settings_store.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/processes.h"
#include "support/sql.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "watch/walk.h"
#include "watch/watch_commands.h"
#include "watch/watched_files.h"
#include "worker/import.h"

namespace zaltrin::watch {
namespace {
namespace fs = std::filesystem;

std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A sparse WAV header of 1000 frames per second, 8-bit mono: each data byte lasts a millisecond.
void make_wav_of_ms(const fs::path& path, uint32_t duration_ms) {
  test::write_file(path, "RIFF" + le(36 + static_cast<uint64_t>(duration_ms), 4) + "WAVEfmt " + le(16, 4) +
                             le(1, 2) + le(1, 2) + le(1000, 4) + le(1000, 4) + le(1, 2) + le(8, 2) + "data" +
                             le(duration_ms, 4));
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(44 + static_cast<uint64_t>(duration_ms))), 0);
}

// The watcher of one application on a hand-driven clock: every tick is 5 s of both clocks.
class Watcher {
 public:
  Watcher() {
    app.run_setup();
    options.now_ms = [this] { return wall_ms; };
    options.monotonic_ms = [this] { return monotonic_ms; };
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
  make_wav_of_ms(in / "short.wav", 1000);
  make_wav_of_ms(in / "long.wav", 28'800'001);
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
  EXPECT_EQ(log.count("skipped long.wav"), 1u);
  w.tick(5000);
  EXPECT_EQ(log.count("skipped long.wav"), 2u);
  EXPECT_TRUE(w.pending(in / "long.wav"));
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

TEST_F(Watch, SourcesAreRemovedOnceTheirCopyStandsInStorageButNeverAJobsOwnSource) {
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  // Files present at the baseline count as handled; their copies stand under these names.
  test::write_file(in / "a.wav", "aaaa");
  test::write_file(store / "a.wav", "AAAA");
  test::write_file(in / "b.wav", "bbbb");
  test::write_file(store / "b (20).wav", "BBBB");
  test::write_file(in / "c.wav", "cccc");
  test::write_file(store / "c (21).wav", "CCCC");
  test::write_file(in / "d.wav", "dddd");
  test::write_file(store / "d.wav", "DD");  // another size
  test::write_file(in / "e.wav", "eeee");
  test::write_file(store / "e.wav", "EEEE");
  test::insert_job(w.app.state(), {.id = "j1", .source_path = (in / "e.wav").string()});
  w.set("storage_dir", store.string());
  w.watch({{in.string(), false, true, true}});
  w.tick();
  EXPECT_TRUE(fs::exists(in / "a.wav"));  // a baseline deletes nothing

  w.tick();
  EXPECT_FALSE(fs::exists(in / "a.wav"));
  EXPECT_FALSE(fs::exists(in / "b.wav"));
  EXPECT_TRUE(fs::exists(in / "c.wav"));
  EXPECT_TRUE(fs::exists(in / "d.wav"));
  EXPECT_TRUE(fs::exists(in / "e.wav"));
  EXPECT_EQ(log.count("[watch][INFO] removed original " + (in / "a.wav").string()), 1u);
  EXPECT_EQ(log.count("removed original"), 2u);
  EXPECT_TRUE(fs::exists(store / "a.wav"));

  // Without deleteSource nothing is removed.
  w.watch({{in.string(), false, true, false}});
  w.tick();
  EXPECT_TRUE(fs::exists(in / "d.wav"));
  EXPECT_EQ(log.count("removed original"), 2u);
}

TEST_F(Watch, AnImportedWatchedFileIsCopiedAndItsSourceDeleted) {
  const fs::path in = dir / "in";
  const fs::path store = dir / "store";
  fs::create_directories(in);
  w.set("storage_dir", store.string());
  w.watch({{in.string(), false, true, true}});
  w.tick();
  test::write_file(in / "a.wav", "recording");
  w.tick();
  w.tick(10000);
  EXPECT_EQ(w.job_paths(), std::vector<std::string>{(store / "a.wav").string()});
  EXPECT_FALSE(fs::exists(in / "a.wav"));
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
  for (int i = 0; i < 2000 && test::query_int(w.app.state(), "SELECT COUNT(*) FROM watched_folders") == 0;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  quit = true;
  thread.join();
  EXPECT_EQ(test::query_int(w.app.state(), "SELECT COUNT(*) FROM watched_folders"), 1);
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
  auto call = [&](const std::string& name, util::Json args) {
    std::optional<core::CommandResult> answer;
    EXPECT_TRUE(commands::dispatch_command(app, name, args, [&](core::CommandResult r) { answer = r; }));
    return answer.value_or(std::unexpected("no answer"));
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
  EXPECT_EQ(names, (std::set<std::string>{(dir / "full" / "b.mp3").string(),
                                          (dir / "full").string() + "/\xEF\xBF\xBD.wav"}));

  EXPECT_EQ(call("clear_watched_files", util::Json::object()), util::Json(0));
  {
    auto db = app.state().db.lock();
    ASSERT_TRUE(mark_watched_file_pending(**db, "/a.wav", 1, 2, 3).has_value());
    ASSERT_TRUE(mark_watched_file_added(**db, "/a.wav", 4).has_value());
  }
  EXPECT_EQ(call("clear_watched_files", util::Json::object()), util::Json(1));
  app.state().db.poison_for_test();
  EXPECT_EQ(call("clear_watched_files", util::Json::object()),
            std::unexpected(std::string("poisoned lock: another task failed inside")));
}

}  // namespace
}  // namespace zaltrin::watch
