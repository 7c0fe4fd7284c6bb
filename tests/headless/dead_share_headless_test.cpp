// A folder of the user's on a share whose server went away: every look at a path there waits until the
// share is cut off. The window's calls answer meanwhile, and only the calls that wait on that folder wait.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "commands/export_command.h"
#include "core/folder_lanes.h"
#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {
namespace fs = std::filesystem;

// What an answer from the database and memory may take at most, on a loaded machine.
constexpr std::chrono::seconds ANSWER_LIMIT(5);

struct DeadShare : ::testing::Test {
  TempDir home;
  const fs::path share = home / "share";
  const fs::path data = home / "data" / "ru.zaltrin.desktop";

  void SetUp() override { fs::create_directories(share); }

  // Jobs of recordings at these paths, with their recording times and their files' inodes known (so that
  // nothing at start looks at the recordings).
  void queue_recordings(const std::vector<fs::path>& recordings) {
    fs::create_directories(data);
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    for (size_t i = 0; i < recordings.size(); ++i)
      insert_job(*db, {.id = fmt::format("j{:02}", i), .source_path = recordings[i].string()});
    ASSERT_TRUE(db->execute("UPDATE jobs SET recorded_at = 1, source_inode = 0").has_value());
  }

  // The stored settings, changed before the driver starts.
  void settle(const std::function<void(storage::Settings&)>& change) {
    fs::create_directories(data);
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    storage::Settings settings = storage::load_settings(*db, data);
    change(settings);
    ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
  }
};

// The window's own calls, which answer from the database and memory.
void expect_the_window_answers(HeadlessSession& session) {
  for (const char* command : {"list_jobs", "get_settings", "runtime_info"})
    EXPECT_TRUE(session.call(command, util::Json::object(), ANSWER_LIMIT).contains("ok")) << command;
}

// Waits until a thread of that name waits on the dead share.
bool waits_on_the_share(const HeadlessSession& session, const std::string& thread) {
  return test::eventually(
      [&] { return std::ranges::count(threads_waiting_on_fuse(session.pid()), thread) > 0; },
      std::chrono::milliseconds(100));
}

std::vector<int> new_threads(const std::vector<int>& before, std::vector<int> now) {
  std::erase_if(now, [&](int tid) { return std::ranges::count(before, tid) > 0; });
  return now;
}

// The storage and output folders on the dead share at start: the start reaches "ready" without looking
// there, and the window answers.
TEST_F(DeadShare, TheStartTouchesNeitherTheStorageNorTheOutputFolder) {
  settle([&](storage::Settings& s) {
    s.storage_dir = (share / "store").string();
    s.output_dir = (share / "exports").string();
  });
  DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready()) << "the start waits on the share";
  expect_the_window_answers(session);
  EXPECT_EQ(threads_waiting_on_fuse(session.pid()), std::vector<std::string>{});

  dead.cut();
  EXPECT_EQ(session.close(), 0);
}

// The output folder on the dead share: an export answers within its bound that the folder does not
// answer, and one asked while that write still waits answers so at once; the window answers meanwhile.
TEST_F(DeadShare, AnExportThereAnswersWithinItsBound) {
  queue_recordings({home / "talk.wav"});
  settle([&](storage::Settings& s) { s.output_dir = (share / "exports").string(); });
  DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());

  const util::Json args = {{"id", "j00"}, {"format", "txt"}, {"lang", "en"}};
  EXPECT_EQ(session.call("export_job", args, commands::EXPORT_BOUND + ANSWER_LIMIT)["err"],
            commands::EXPORT_NOT_ANSWERED);
  EXPECT_EQ(session.call("export_job", args, ANSWER_LIMIT)["err"], commands::EXPORT_NOT_ANSWERED);
  expect_the_window_answers(session);

  dead.cut();
  EXPECT_EQ(session.close(), 0);
}

// The share goes away while the application runs: the storage polls that the window repeats answer within
// their bound (the space unknown, the state "waiting"), later ones at once while the first look still
// waits, and one thread waits on the share whatever the number of polls. Paths that reach the share
// through links (100 of them) wait on that one thread too: a local folder asked beside them is available.
TEST_F(DeadShare, StoragePollsAnswerWithinTheirBoundAndHoldUpNothingElse) {
  const fs::path links = home / "links";
  fs::create_directories(links);
  util::Json paths = util::Json::array();
  for (int n = 0; n < 100; ++n) {
    fs::create_symlink(share / fmt::format("{}", n), links / fmt::format("{}", n));
    paths.push_back((links / fmt::format("{}", n)).string());
  }
  paths.push_back(home.path().string());
  DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  util::Json settings = session.call("get_settings", util::Json::object(), ANSWER_LIMIT)["ok"];
  settings["storageDir"] = (share / "store").string();
  ASSERT_TRUE(session.call("update_settings", {{"settings", settings}}, ANSWER_LIMIT).contains("ok"));

  const auto bounded = core::FOLDER_LOOK_BOUND + ANSWER_LIMIT;
  EXPECT_EQ(session.call("storage_space", util::Json::object(), bounded)["ok"], nullptr);
  ASSERT_TRUE(waits_on_the_share(session, "folder-call"));
  EXPECT_EQ(session.call("storage_state", util::Json::object(), bounded)["ok"], "waiting");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(session.call("storage_space", util::Json::object(), ANSWER_LIMIT)["ok"], nullptr);
    EXPECT_EQ(session.call("storage_state", util::Json::object(), ANSWER_LIMIT)["ok"], "waiting");
  }
  expect_the_window_answers(session);
  util::Json available = util::Json::array();
  for (int n = 0; n < 100; ++n) available.push_back(false);
  available.push_back(true);
  EXPECT_EQ(session.call("folders_available", {{"paths", paths}}, bounded)["ok"], available);
  EXPECT_EQ(threads_waiting_on_fuse(session.pid()), std::vector<std::string>{"folder-call"});

  dead.cut();
  EXPECT_TRUE(within(ANSWER_LIMIT, [&] {
    return session.call("storage_space", util::Json::object(), ANSWER_LIMIT)["ok"].contains("root");
  }));
  EXPECT_EQ(session.call("storage_state", util::Json::object(), ANSWER_LIMIT)["ok"], "ready");
  expect_the_window_answers(session);
  EXPECT_EQ(session.close(), 0);
}

// A watched folder on the dead share at start, beside a local one, at the watcher's real timings (a 5 s
// tick, a 5 s interval, the 10 s stability window): the put back of what a crash left set aside there and
// the share folder's scans wait on threads of their own. Meanwhile what was set aside in another folder is
// put back, the local folder's recording becomes a job in its usual time, and the window answers. Once
// the share is cut off nothing waits, and the folder's scan says what it answered.
TEST_F(DeadShare, AWatchedFolderThereHoldsUpOnlyItself) {
  const fs::path on_share = share / "in";
  const fs::path local = home / "in";
  const fs::path kept = home / "kept";
  fs::create_directories(local);
  const std::string place = ".zaltrin-aside/0190f0e0-0000-7000-8000-000000000000/";
  write_file(kept / (place + "old.wav"), "set aside");
  settle([&](storage::Settings& s) {
    s.storage_dir = (home / "store").string();
    s.watch_enabled = true;
    s.watch_interval = 5;
    s.watch_folders = {{on_share.string(), true, true, false}, {local.string(), false, false, false}};
  });
  {
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    for (const fs::path& folder : {kept, on_share}) {
      const std::string name = folder == kept ? "old.wav" : "lost.wav";
      ASSERT_TRUE(
          db->execute("INSERT INTO sources_set_aside (aside_path, source_path, set_at) "
                      "VALUES (?1, ?2, 1)",
                      (folder / (place + name)).string(), (folder / name).string()));
    }
  }
  DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(waits_on_the_share(session, "put-back"));
  ASSERT_TRUE(waits_on_the_share(session, "watch-folder"));
  EXPECT_TRUE(within(ANSWER_LIMIT, [&] { return fs::exists(kept / "old.wav"); }));
  expect_the_window_answers(session);
  EXPECT_EQ(session.call("storage_space", util::Json::object(), ANSWER_LIMIT)["ok"]["root"], "/");

  // The local folder's baseline, then a recording: seen at the next scan, taken 10 s later.
  ASSERT_TRUE(within(PATIENCE, [&] {
    auto db = storage::open_db(data / "zlt.db");
    return db && query_int(*db, "SELECT COUNT(*) FROM watched_folders").value_or(0) == 1;
  }));
  write_file(local / "new.wav", "arrived while the share waits");
  ASSERT_TRUE(session.wait_event("queue:changed", 1));
  const util::Json listed = session.call("list_jobs", util::Json::object(), ANSWER_LIMIT);
  ASSERT_EQ(listed["ok"]["jobs"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"]["jobs"][0]["sourcePath"], (local / "new.wav").string());
  auto waiting = threads_waiting_on_fuse(session.pid());
  std::ranges::sort(waiting);
  EXPECT_EQ(waiting, (std::vector<std::string>{"put-back", "watch-folder"}));

  dead.cut();
  EXPECT_TRUE(within(ANSWER_LIMIT, [&] { return threads_waiting_on_fuse(session.pid()).empty(); }));
  const std::string answer = "[watch][WARN] " + on_share.string() + ": folder is not readable";
  EXPECT_TRUE(within(ANSWER_LIMIT, [&] {
    return read_file(data / "logs" / "Zaltrin.log").find(answer) != std::string::npos;
  }));
  expect_the_window_answers(session);
  EXPECT_EQ(session.close(), 0);
}

// A recording on the dead share holds the worker in the job's first look at it: the job shows as
// running, so its Stop button shows, and Stop, the queue's stop and the window's calls answer.
TEST_F(DeadShare, ARecordingThereHoldsOnlyTheWorker) {
  queue_whisper_job(data, "j1", share / "rec.wav", "en");
  install_whisper_model(data);
  DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  ASSERT_EQ(session.call("start_queue", util::Json::object(), ANSWER_LIMIT)["ok"], nullptr);
  ASSERT_TRUE(waits_on_the_share(session, "worker"));

  const util::Json listed = session.call("list_jobs", util::Json::object(), ANSWER_LIMIT);
  ASSERT_EQ(listed["ok"]["jobs"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"]["jobs"][0]["status"], "running");
  EXPECT_EQ(session.call("stop_current", util::Json::object(), ANSWER_LIMIT)["ok"], nullptr);
  EXPECT_EQ(session.call("stop_queue", util::Json::object(), ANSWER_LIMIT)["ok"], nullptr);
  expect_the_window_answers(session);

  dead.cut();
  ASSERT_TRUE(session.wait_event("job:updated", 2, ANSWER_LIMIT));
  EXPECT_NE(session.events("job:updated").back()["status"], "running");
  EXPECT_EQ(session.close(), 0);
}

// The window's players and waveforms ask for 20 recordings on the dead share: their calls wait behind one
// another on the share's two lanes (the short calls', the long reads'), on two threads, and each is
// answered once the share is cut off.
TEST_F(DeadShare, ManyRecordingsThereHoldTwoThreads) {
  std::vector<fs::path> recordings;
  for (int i = 0; i < 20; ++i) recordings.push_back(share / fmt::format("rec{:02}.wav", i));
  queue_recordings(recordings);
  DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const std::vector<int> threads = thread_ids(session.pid());

  std::vector<int> sources;
  std::vector<int> waveforms;
  for (size_t i = 0; i < recordings.size(); ++i) {
    sources.push_back(session.send("audio_source", {{"id", fmt::format("j{:02}", i)}}));
    waveforms.push_back(session.send("job_waveform", {{"id", fmt::format("j{:02}", i)}}));
  }
  ASSERT_TRUE(waits_on_the_share(session, "folder-call"));
  expect_the_window_answers(session);  // the calls above were handled before these
  EXPECT_TRUE(within(ANSWER_LIMIT, [&] { return threads_waiting_on_fuse(session.pid()).size() == 2; }));
  EXPECT_EQ(threads_waiting_on_fuse(session.pid()), (std::vector<std::string>{"folder-call", "folder-call"}));
  EXPECT_LE(new_threads(threads, thread_ids(session.pid())).size(), 2u);
  const util::Json listed = session.call("list_jobs", util::Json::object(), ANSWER_LIMIT);
  EXPECT_EQ(listed["ok"]["jobs"].size(), recordings.size()) << listed.dump();

  dead.cut();
  for (int id : sources) {
    const auto answer = session.answer(id, ANSWER_LIMIT);
    ASSERT_TRUE(answer.has_value()) << id;
    EXPECT_EQ((*answer)["err"], "file_missing") << answer->dump();
  }
  for (int id : waveforms) {
    const auto answer = session.answer(id, ANSWER_LIMIT);
    ASSERT_TRUE(answer.has_value()) << id;
    EXPECT_EQ((*answer)["ok"], nullptr) << answer->dump();
  }
  EXPECT_EQ(session.close(), 0);
}

// A folder on the dead share beside a local one: the local one is answered, the dead one counts as not
// available within the bound, and is answered again once the share is cut off (its mount point is then a
// plain, empty folder).
TEST_F(DeadShare, FoldersAvailableAnswersEachPathOnItsOwn) {
  DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const util::Json both = {{"paths", {share.string(), home.path().string()}}};

  const auto bound = core::FOLDER_LOOK_BOUND + ANSWER_LIMIT;
  EXPECT_EQ(session.call("folders_available", both, bound)["ok"], util::Json::array({false, true}));
  ASSERT_TRUE(waits_on_the_share(session, "folder-call"));
  // Asked again while the first look still waits: no second look, the same answer.
  EXPECT_EQ(session.call("folders_available", both, bound)["ok"], util::Json::array({false, true}));
  EXPECT_EQ(threads_waiting_on_fuse(session.pid()), std::vector<std::string>{"folder-call"});
  EXPECT_EQ(session.call("folders_available", {{"paths", {home.path().string()}}}, ANSWER_LIMIT)["ok"],
            util::Json::array({true}));
  expect_the_window_answers(session);

  dead.cut();
  util::Json answer;
  test::eventually(
      [&] {
        answer = session.call("folders_available", both, bound)["ok"];
        return answer == util::Json::array({true, true});
      },
      std::chrono::milliseconds(100));
  EXPECT_EQ(answer, util::Json::array({true, true}));
  EXPECT_EQ(session.close(), 0);
}

// An archive from before the inodes of jobs' files were kept, one of its jobs on the dead share: a local
// copy-and-delete folder's recordings become jobs in their usual time (a 5 s tick and interval, the 10 s
// stability window), and their sources stay while that job's file does not answer (it might be one of
// them); once the share is cut off, its job leads to no file and they go. The start's back-fills do not
// stop at that job: the local job after it gets its inode, while the share's stays unknown and waits on
// one thread.
TEST_F(DeadShare, AnUpgradedArchiveWithAJobThereHoldsUpNoLocalFolder) {
  const fs::path local = home / "in";
  const fs::path store = home / "store";
  fs::create_directories(local);
  fs::create_directories(store);
  write_file(home / "old.wav", "a recording of an older version");
  settle([&](storage::Settings& s) {
    s.storage_dir = store.string();
    s.watch_enabled = true;
    s.watch_interval = 5;
    s.watch_folders = {{local.string(), false, true, true}};
  });
  {
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    insert_job(*db, {.id = "on-share", .source_path = (share / "lost.wav").string()});
    insert_job(*db, {.id = "local", .created_at = 2, .source_path = (home / "old.wav").string()});
  }
  DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const fs::path db_path = data / "zlt.db";
  auto count = [&](const std::string& sql) { return query_int(db_path, sql).value_or(-1); };
  ASSERT_TRUE(within(PATIENCE, [&] { return count("SELECT COUNT(*) FROM watched_folders") == 1; }));
  const std::vector<std::string> names = {"first.wav", "second.wav"};
  for (const std::string& name : names) {
    write_file(local / name, "arrived while the share waits: " + name);
    EXPECT_TRUE(within(PATIENCE, [&] {
      return count("SELECT COUNT(*) FROM jobs WHERE source_path = '" + (store / name).string() + "'") == 1;
    })) << name;
    EXPECT_TRUE(fs::exists(local / name)) << name;
  }
  struct stat old {};
  ASSERT_EQ(::stat((home / "old.wav").c_str(), &old), 0);
  EXPECT_EQ(count("SELECT source_inode FROM jobs WHERE id = 'local'"), static_cast<int64_t>(old.st_ino));
  EXPECT_EQ(count("SELECT source_inode IS NULL FROM jobs WHERE id = 'on-share'"), 1);
  EXPECT_EQ(threads_waiting_on_fuse(session.pid()), std::vector<std::string>{"folder-call"});
  expect_the_window_answers(session);
  for (const std::string& name : names) EXPECT_TRUE(fs::exists(local / name)) << name;

  dead.cut();
  EXPECT_TRUE(within(PATIENCE, [&] {
    return std::ranges::none_of(names, [&](const std::string& name) { return fs::exists(local / name); });
  }));
  for (const std::string& name : names)
    EXPECT_EQ(read_file(store / name), "arrived while the share waits: " + name);
  EXPECT_EQ(session.close(), 0);
}

// A poll storm on 100 paths that reach the dead share through links: each is told to lie on the share, so
// all wait on its one thread, the paths are not available, a local folder asked first is, and polls
// repeated while the first looks wait start no lane. Once the share is cut off nothing waits, and the local
// folder is available again.
TEST_F(DeadShare, LinkedPathsToItHoldABoundedNumberOfThreads) {
  const fs::path links = home / "links";
  const fs::path local = home / "local";
  fs::create_directories(links);
  fs::create_directories(local);
  std::vector<std::string> paths{local.string()};
  for (int i = 0; i < 100; ++i) {
    fs::create_directory_symlink(share / fmt::format("folder{:03}", i), links / fmt::format("{:03}", i));
    paths.push_back((links / fmt::format("{:03}", i)).string());
  }
  DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const std::vector<int> threads = thread_ids(session.pid());
  const auto bound = core::FOLDER_LOOK_BOUND + ANSWER_LIMIT;
  const auto links_answer = [](util::Json answer) {
    EXPECT_EQ(answer.size(), 101u);
    if (!answer.empty()) answer.erase(answer.begin());
    return answer;
  };
  const util::Json none_available(std::vector<util::Json>(100, false));

  const util::Json first = session.call("folders_available", {{"paths", paths}}, bound)["ok"];
  EXPECT_EQ(first.at(0), true);
  EXPECT_EQ(links_answer(first), none_available);
  EXPECT_EQ(threads_waiting_on_fuse(session.pid()), std::vector<std::string>{"folder-call"});
  for (int poll = 0; poll < 5; ++poll) {
    const util::Json again = session.call("folders_available", {{"paths", paths}}, bound)["ok"];
    EXPECT_EQ(links_answer(again), none_available) << poll;
  }
  EXPECT_EQ(threads_waiting_on_fuse(session.pid()), std::vector<std::string>{"folder-call"});
  // The share's lane's thread, the local folder's lingering one, at most a looks' waiting thread still
  // ending, and one to spare for a thread of the start's own.
  EXPECT_LE(new_threads(threads, thread_ids(session.pid())).size(), 4u);
  expect_the_window_answers(session);

  dead.cut();
  EXPECT_TRUE(within(ANSWER_LIMIT, [&] { return threads_waiting_on_fuse(session.pid()).empty(); }));
  EXPECT_EQ(session.call("folders_available", {{"paths", {local.string()}}}, bound)["ok"],
            util::Json::array({true}));
  EXPECT_EQ(session.close(), 0);
}

// Forty shares stop, each a watched folder with two jobs on it, whose players and waveforms the window
// asks for: their calls wait on the shares' own lanes. Beside them a local copy-and-delete folder goes on
// in its usual time (a 5 s tick and interval, the 10 s stability window): its recording is copied and
// deleted, while one that a job added by hand through a link holds is copied and stays; a local folder is
// available at once.
TEST_F(DeadShare, FortySharesThatStopHoldUpNoLocalFolder) {
  constexpr int SHARES = 40;
  const fs::path local = home / "in";
  const fs::path store = home / "store";
  fs::create_directories(local);
  fs::create_directories(store);
  fs::create_directory_symlink(local, home / "alias");
  std::vector<fs::path> shares;
  std::vector<fs::path> recordings;
  std::vector<storage::WatchFolder> folders{{local.string(), false, true, true}};
  for (int n = 0; n < SHARES; ++n) {
    shares.push_back(home / "shares" / fmt::format("{:02}", n));
    fs::create_directories(shares.back());
    folders.push_back({shares.back().string(), false, false, false});
    for (const char* name : {"a.wav", "b.wav"}) recordings.push_back(shares.back() / name);
  }
  queue_recordings(recordings);
  settle([&](storage::Settings& s) {
    s.storage_dir = store.string();
    s.watch_enabled = true;
    s.watch_interval = 5;
    s.watch_folders = folders;
  });
  std::vector<std::unique_ptr<DeadMount>> dead;
  for (const fs::path& share_folder : shares) {
    dead.push_back(std::make_unique<DeadMount>(share_folder));
    if (dead.back()->unavailable_reason()) GTEST_SKIP() << *dead.back()->unavailable_reason();
  }
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const fs::path db_path = data / "zlt.db";
  auto count = [&](const std::string& sql) { return query_int(db_path, sql).value_or(-1); };
  ASSERT_TRUE(
      within(std::chrono::seconds(30), [&] { return count("SELECT COUNT(*) FROM watched_folders") == 1; }));
  for (size_t i = 0; i < recordings.size(); ++i) {
    (void)session.send("audio_source", {{"id", fmt::format("j{:02}", i)}});
    (void)session.send("job_waveform", {{"id", fmt::format("j{:02}", i)}});
  }
  // Each share's two lanes (the short calls', the long reads') wait on it.
  EXPECT_TRUE(within(ANSWER_LIMIT, [&] {
    return std::ranges::count(threads_waiting_on_fuse(session.pid()), "folder-call") == 2 * SHARES;
  }));
  util::Json paths = util::Json::array({local.string()});
  util::Json available = util::Json::array({true});
  for (const fs::path& share_folder : shares) {
    paths.push_back(share_folder.string());
    available.push_back(false);
  }
  EXPECT_EQ(
      session.call("folders_available", {{"paths", paths}}, core::FOLDER_LOOK_BOUND + ANSWER_LIMIT)["ok"],
      available);
  EXPECT_EQ(session.call("folders_available", {{"paths", {local.string()}}}, ANSWER_LIMIT)["ok"],
            util::Json::array({true}));

  write_file(local / "held.wav", "a recording a job holds");
  const util::Json added =
      session.call("add_paths", {{"paths", {(home / "alias" / "held.wav").string()}}}, ANSWER_LIMIT);
  ASSERT_EQ(added["ok"]["added"], 1) << added.dump();
  write_file(local / "new.wav", "a recording of the local folder's own");
  EXPECT_TRUE(within(std::chrono::seconds(45), [&] {
    return count("SELECT COUNT(*) FROM jobs WHERE source_path IN ('" + (store / "held.wav").string() +
                 "', '" + (store / "new.wav").string() + "')") == 2 &&
           !fs::exists(local / "new.wav");
  }));
  EXPECT_EQ(read_file(local / "held.wav"), "a recording a job holds");
  EXPECT_EQ(read_file(store / "new.wav"), "a recording of the local folder's own");
  expect_the_window_answers(session);

  for (auto& mount : dead) mount->cut();
  EXPECT_TRUE(within(ANSWER_LIMIT, [&] { return threads_waiting_on_fuse(session.pid()).empty(); }));
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
