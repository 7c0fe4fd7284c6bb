#include "core/folder_lanes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/try.h"

namespace zaltrin::core {
namespace {
namespace fs = std::filesystem;

// What the works did and what the calls were answered, in order.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> runs;
  std::vector<std::pair<int, CommandResult>> answers;  // call, answer

  void ran(const std::string& what) {
    std::lock_guard lock(mutex);
    runs.push_back(what);
    changed.notify_all();
  }
  FolderLanes::Answer answer_for(int call) {
    return [this, call](const CommandResult& result) {
      std::lock_guard lock(mutex);
      answers.emplace_back(call, result);
      changed.notify_all();
    };
  }
  size_t answer_count() {
    std::lock_guard lock(mutex);
    return answers.size();
  }
  bool answered(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() >= count; });
  }
  bool started(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return runs.size() >= count; });
  }
};

// A clock that moves only when the test says, so that a bound passes when the test has seen what it needs
// and never because the machine was slow.
class HandClock : public LooksClock {
 public:
  TimePoint now() override { return TimePoint(std::chrono::milliseconds(ms_.load())); }
  void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                  const std::function<bool()>& done) override {
    while (!done() && now() < deadline) changed.wait_for(lock, std::chrono::milliseconds(1));
  }
  void pass(std::chrono::milliseconds time) { ms_ += time.count(); }

 private:
  std::atomic<int64_t> ms_{0};
};

// Whether the lanes with work come down to `count`: a lane ends just after its answers.
bool busy_lanes_come_to(const FolderLanes& lanes, size_t count) {
  test::eventually([&] { return lanes.busy_lanes() <= count; });
  return lanes.busy_lanes() == count;
}

bool all_ended(const FolderLanes& lanes) {
  return busy_lanes_come_to(lanes, 0);
}

// A lane held up (as by a share that does not answer) holds up its own calls only: equal reads share
// the waiting one's run, writes run in the order given, a read after a write runs after it, and another
// lane goes on.
TEST(FolderLanes, AWaitingLaneHoldsUpOnlyItsOwnCalls) {
  Record record;
  std::promise<void> share_answers;
  std::shared_future<void> gate = share_answers.get_future().share();
  auto read = [&](std::string what) {
    return FolderWork{"/share", "space", [&, gate, what]() -> CommandResult {
                        gate.wait();
                        record.ran(what);
                        return what;
                      }};
  };
  auto write = [&](std::string what) {
    return FolderWork{"/share", "", [&, what]() -> CommandResult {
                        record.ran(what);
                        return what;
                      }};
  };
  {
    FolderLanes lanes;
    ASSERT_TRUE(lanes.start(read("first read"), record.answer_for(1)).has_value());
    ASSERT_TRUE(lanes.start(read("joined read"), record.answer_for(2)).has_value());
    ASSERT_TRUE(lanes.start(write("write 1"), record.answer_for(3)).has_value());
    ASSERT_TRUE(lanes.start(write("write 2"), record.answer_for(4)).has_value());
    ASSERT_TRUE(lanes.start(read("read after the writes"), record.answer_for(5)).has_value());
    ASSERT_TRUE(lanes.start(read("joined again"), record.answer_for(6)).has_value());
    ASSERT_TRUE(lanes.start({"/local", "space", [] { return CommandResult("local"); }}, record.answer_for(7))
                    .has_value());
    ASSERT_TRUE(record.answered(1));
    EXPECT_EQ(record.answers[0], std::pair(7, CommandResult("local")));
    EXPECT_TRUE(busy_lanes_come_to(lanes, 1));

    share_answers.set_value();
    ASSERT_TRUE(record.answered(7));
  }  // the lanes' threads have ended
  EXPECT_EQ(record.runs,
            (std::vector<std::string>{"first read", "write 1", "write 2", "read after the writes"}));
  const std::vector<std::pair<int, CommandResult>> answers(record.answers.begin() + 1, record.answers.end());
  EXPECT_EQ(answers, (std::vector<std::pair<int, CommandResult>>{{1, "first read"},
                                                                 {2, "first read"},
                                                                 {3, "write 1"},
                                                                 {4, "write 2"},
                                                                 {5, "read after the writes"},
                                                                 {6, "read after the writes"}}));
}

// A work that throws answers its calls with the fault's text, and its lane goes on.
TEST(FolderLanes, AWorkThatThrowsIsAnsweredAndTheLaneGoesOn) {
  Record record;
  {
    FolderLanes lanes;
    ASSERT_TRUE(lanes
                    .start({"/share", "", []() -> CommandResult { throw std::runtime_error("boom"); }},
                           record.answer_for(1))
                    .has_value());
    ASSERT_TRUE(
        lanes.start({"/share", "", [] { return CommandResult("next"); }}, record.answer_for(2)).has_value());
    ASSERT_TRUE(record.answered(2));
  }
  EXPECT_EQ(record.answers[0],
            std::pair(1, CommandResult(std::unexpected(std::string("internal error: boom")))));
  EXPECT_EQ(record.answers[1], std::pair(2, CommandResult("next")));
}

// The calls on files of one share (here a FUSE mount) wait on one lane, in the order given, whatever
// file each names, while each file on a local disk has a lane of its own: a slow local call holds up no
// other. An equal read joins the one waiting on the same file only.
TEST(FolderLanes, CallsOnOneShareShareALaneAndLocalFilesHaveTheirOwn) {
  test::TempDir home;
  const fs::path share = home / "share";
  fs::create_directories(share);
  test::DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  platform::MountTable table;
  if (platform::may_stop_answering(table.mount_of(home.path().string()).value_or(platform::Mount{}).type))
    GTEST_SKIP() << "the temporary folder lies on a file system that may stop answering";

  Record record;
  std::promise<void> share_answers;
  std::promise<void> disk_answers;
  std::promise<void> answered_at_once;
  answered_at_once.set_value();
  const std::shared_future<void> at_once = answered_at_once.get_future().share();
  auto read = [&](const fs::path& path, std::shared_future<void> gate) {
    return FolderWork{path.string(), "space", [&record, path, gate]() -> CommandResult {
                        record.ran(path.filename().string());
                        gate.wait();
                        return path.filename().string();
                      }};
  };
  {
    FolderLanes lanes;
    EXPECT_EQ(lanes.lane_of((share / "a.wav").string()), lanes.lane_of((share / "in/b.wav").string()));
    EXPECT_NE(lanes.lane_of((home / "a.wav").string()), lanes.lane_of((home / "b.wav").string()));
    ASSERT_TRUE(lanes.start(read(share / "a.wav", share_answers.get_future().share()), record.answer_for(1))
                    .has_value());
    ASSERT_TRUE(lanes.start(read(share / "b.wav", at_once), record.answer_for(2)).has_value());
    ASSERT_TRUE(lanes.start(read(share / "a.wav", at_once), record.answer_for(3)).has_value());
    ASSERT_TRUE(lanes.start(read(home / "slow.wav", disk_answers.get_future().share()), record.answer_for(4))
                    .has_value());
    ASSERT_TRUE(lanes.start(read(home / "quick.wav", at_once), record.answer_for(5)).has_value());
    ASSERT_TRUE(record.answered(1));
    EXPECT_EQ(record.answers[0], std::pair(5, CommandResult("quick.wav")));
    EXPECT_TRUE(busy_lanes_come_to(lanes, 2));  // the share's and slow.wav's

    share_answers.set_value();
    disk_answers.set_value();
    ASSERT_TRUE(record.answered(5));
  }
  std::erase_if(record.runs, [](const std::string& run) { return run == "quick.wav" || run == "slow.wav"; });
  EXPECT_EQ(record.runs, (std::vector<std::string>{"a.wav", "b.wav"}));
  std::erase_if(record.answers, [](const auto& answer) { return answer.first >= 4; });
  EXPECT_EQ(record.answers,
            (std::vector<std::pair<int, CommandResult>>{{1, "a.wav"}, {3, "a.wav"}, {2, "b.wav"}}));
}

// Looks answered together: a look that has not answered within the bound, or failed, counts as missing;
// while it still waits, a later call counts it missing at once; once it has ended, a later call looks
// again.
TEST(FolderLanes, ALookPastItsBoundIsMissingUntilItEnds) {
  Record record;
  std::promise<void> share_answers;
  std::shared_future<void> gate = share_answers.get_future().share();
  auto looks = [&](std::chrono::milliseconds bound) {
    FolderLooks made{{}, bound, false};
    made.looks.push_back({"/share", "available", [gate]() -> CommandResult {
                            gate.wait();
                            return true;
                          }});
    made.looks.push_back({"/local", "available", [] { return CommandResult(true); }});
    made.looks.push_back(
        {"/broken", "available", []() -> CommandResult { throw std::runtime_error("boom"); }});
    return made;
  };
  auto clock = std::make_shared<HandClock>();
  FolderLanes lanes(clock);
  ASSERT_TRUE(lanes.start_looks(looks(std::chrono::milliseconds(100)), record.answer_for(1)).has_value());
  // The bound passes once the looks that answer have: only the share's lane is still busy.
  ASSERT_TRUE(busy_lanes_come_to(lanes, 1));
  EXPECT_EQ(record.answer_count(), 0u);
  clock->pass(std::chrono::milliseconds(100));
  ASSERT_TRUE(record.answered(1));
  EXPECT_EQ(record.answers[0], std::pair(1, CommandResult(util::Json::array({false, true, false}))));
  ASSERT_TRUE(lanes.start_looks(looks(std::chrono::hours(1)), record.answer_for(2)).has_value());
  const bool answered_at_once = record.answered(2);
  share_answers.set_value();  // (also ends the wait of a call that was not answered at once)
  ASSERT_TRUE(answered_at_once);
  EXPECT_EQ(record.answers[1], std::pair(2, CommandResult(util::Json::array({false, true, false}))));

  ASSERT_TRUE(all_ended(lanes));
  ASSERT_TRUE(lanes.start_looks(looks(std::chrono::hours(1)), record.answer_for(3)).has_value());
  ASSERT_TRUE(record.answered(3));
  EXPECT_EQ(record.answers[2], std::pair(3, CommandResult(util::Json::array({true, true, false}))));
}

// A look waited for here: answered within its bound; past it none, and then none at once for any look on
// that lane, whatever its path, while the lane's work still waits, with nothing queued behind it; once
// that work has ended, the lane is looked at again.
TEST(FolderLanes, ALookWaitedForHereGivesUpAtItsBound) {
  auto clock = std::make_shared<HandClock>();
  FolderLanes lanes(clock);
  EXPECT_EQ(
      lanes.look_within({"/local", "available", [] { return CommandResult(true); }}, std::chrono::hours(1)),
      CommandResult(true));

  std::promise<void> share_answers;
  const std::shared_future<void> gate = share_answers.get_future().share();
  std::atomic<int> runs{0};
  auto on_share = [&](const std::string& what) {
    return FolderWork{"/share", what, [&runs, gate]() -> CommandResult {
                        ++runs;
                        gate.wait();
                        return true;
                      }};
  };
  auto waited = std::async(std::launch::async,
                           [&] { return lanes.look_within(on_share("a"), std::chrono::seconds(3)); });
  while (runs.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  clock->pass(std::chrono::seconds(3));
  EXPECT_FALSE(waited.get().has_value());
  EXPECT_FALSE(lanes.look_within(on_share("a"), std::chrono::hours(1)).has_value());
  EXPECT_FALSE(lanes.look_within(on_share("b"), std::chrono::hours(1)).has_value());
  share_answers.set_value();
  ASSERT_TRUE(all_ended(lanes));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(lanes.look_within(on_share("a"), std::chrono::hours(1)), CommandResult(true));
}

// Writes on a share that stopped: the callers that waited within a bound were answered that they did not
// answer. When the share comes back, the running write puts nothing in place and leaves no temporary file,
// and the write queued behind it does not start; a read that another caller (one that always waits) joined
// still runs, and so does a write queued after them. Once the lanes are gone nothing of any work is kept,
// the given-up ones with their calls included.
TEST(FolderLanes, AWorkGivenUpByItsCallersPutsNothingInPlace) {
  test::TempDir home;
  Record record;
  std::promise<void> share_answers;
  std::shared_future<void> gate = share_answers.get_future().share();
  auto token = std::make_shared<int>(0);  // held by every work while it is kept
  const std::weak_ptr<int> kept = token;
  auto write = [&](const std::string& name, bool held) {
    return FolderWork{"/share", "", [&, token, gate, name, held]() -> CommandResult {
                        record.ran(name);
                        if (held) gate.wait();
                        ZCHECK(util::write_whole_file(home / name, name));
                        return name;
                      }};
  };
  auto within_bound = [](FolderWork work) {
    FolderLooks looks{{}, std::chrono::milliseconds(100), std::unexpected(std::string("no answer")), true};
    looks.looks.push_back(std::move(work));
    return looks;
  };
  auto read = [&] {
    return FolderWork{"/share", "space", [&]() -> CommandResult {
                        record.ran("read");
                        return "read";
                      }};
  };
  auto clock = std::make_shared<HandClock>();
  {
    FolderLanes lanes(clock);
    ASSERT_TRUE(lanes.start_looks(within_bound(write("held", true)), record.answer_for(1)).has_value());
    ASSERT_TRUE(record.started(1));
    ASSERT_TRUE(lanes.start_looks(within_bound(write("behind", false)), record.answer_for(2)).has_value());
    ASSERT_TRUE(lanes.start_looks(within_bound(read()), record.answer_for(3)).has_value());
    ASSERT_TRUE(lanes.start(read(), record.answer_for(4)).has_value());
    clock->pass(std::chrono::milliseconds(100));
    ASSERT_TRUE(record.answered(3));
    ASSERT_TRUE(lanes.start(write("after", false), record.answer_for(5)).has_value());

    share_answers.set_value();
    ASSERT_TRUE(record.answered(5));
  }  // the lanes' threads have ended
  token.reset();
  EXPECT_TRUE(kept.expired());
  std::ranges::sort(record.answers, {}, &std::pair<int, CommandResult>::first);  // the looks answer apart
  const CommandResult no_answer = std::unexpected(std::string("no answer"));
  EXPECT_EQ(record.answers, (std::vector<std::pair<int, CommandResult>>{
                                {1, no_answer}, {2, no_answer}, {3, no_answer}, {4, "read"}, {5, "after"}}));
  EXPECT_EQ(record.runs, (std::vector<std::string>{"held", "read", "after"}));
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(home.path())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"after"});
}

// A long read on a share that answers slowly (a waveform read whole) has a lane of its own: the short calls
// on the share answer meanwhile, and a second long read waits behind the first.
TEST(FolderLanes, AShortCallOnAShareNeverWaitsBehindALongRead) {
  test::TempDir home;
  const fs::path share = home / "share";
  fs::create_directories(share);
  test::DeadMount dead(share);  // the works below never look at it: it only makes the share's lane
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  Record record;
  std::promise<void> read_ends;
  const std::shared_future<void> reading = read_ends.get_future().share();
  auto work = [&](const std::string& name, bool long_read, std::shared_future<void> gate) {
    FolderWork made{(share / name).string(), name, [&record, name, gate]() -> CommandResult {
                      record.ran(name);
                      if (gate.valid()) gate.wait();
                      return name;
                    }};
    made.long_read = long_read;
    return made;
  };
  {
    FolderLanes lanes;
    EXPECT_NE(lanes.lane_of((share / "a.wav").string(), true), lanes.lane_of((share / "a.wav").string()));
    EXPECT_EQ(lanes.lane_of((share / "a.wav").string(), true),
              lanes.lane_of((share / "c.wav").string(), true));
    ASSERT_TRUE(lanes.start(work("a.wav", true, reading), record.answer_for(1)).has_value());
    ASSERT_TRUE(record.started(1));
    ASSERT_TRUE(lanes.start(work("c.wav", true, {}), record.answer_for(2)).has_value());
    ASSERT_TRUE(lanes.start(work("b.wav", false, {}), record.answer_for(3)).has_value());
    ASSERT_TRUE(lanes.start(work("d.wav", false, {}), record.answer_for(4)).has_value());
    ASSERT_TRUE(record.answered(2));
    EXPECT_EQ(record.answers[0], std::pair(3, CommandResult("b.wav")));
    EXPECT_EQ(record.answers[1], std::pair(4, CommandResult("d.wav")));
    read_ends.set_value();
    ASSERT_TRUE(record.answered(4));
  }
  EXPECT_EQ(record.answers[2], std::pair(1, CommandResult("a.wav")));
  EXPECT_EQ(record.answers[3], std::pair(2, CommandResult("c.wav")));
}

// Paths on a local disk that each get a lane of their own: MAX_FOLDER_CALL_THREADS of them run at once; one
// more is not refused but waits for the next local lane that ends (a local disk answers), and a call on a
// lane that has its thread still queues there.
TEST(FolderLanes, LocalLanesPastTheBoundWaitForAThread) {
  test::TempDir home;
  platform::MountTable table;
  if (platform::may_stop_answering(table.mount_of(home.path().string()).value_or(platform::Mount{}).type))
    GTEST_SKIP() << "the temporary folder lies on a file system that may stop answering";
  Record record;
  std::promise<void> disk_answers;
  const std::shared_future<void> gate = disk_answers.get_future().share();
  auto waiting = [&](int n) {
    return FolderWork{(home / fmt::format("{}.wav", n)).string(), "", [&record, gate, n]() -> CommandResult {
                        record.ran(std::to_string(n));
                        gate.wait();
                        return n;
                      }};
  };
  FolderLanes lanes;
  for (int n = 0; n <= MAX_FOLDER_CALL_THREADS; ++n)
    ASSERT_TRUE(lanes.start(waiting(n), record.answer_for(n)).has_value()) << n;
  ASSERT_TRUE(lanes.start(waiting(0), record.answer_for(100)).has_value());  // queued on its lane
  ASSERT_TRUE(record.started(MAX_FOLDER_CALL_THREADS));
  EXPECT_EQ(lanes.busy_lanes(), static_cast<size_t>(MAX_FOLDER_CALL_THREADS + 1));
  {
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.runs.size(), static_cast<size_t>(MAX_FOLDER_CALL_THREADS));
    EXPECT_EQ(std::count(record.runs.begin(), record.runs.end(), std::to_string(MAX_FOLDER_CALL_THREADS)), 0);
  }
  disk_answers.set_value();
  ASSERT_TRUE(record.answered(MAX_FOLDER_CALL_THREADS + 2));
  ASSERT_TRUE(all_ended(lanes));
}

// Paths that reach a share that does not answer through links on a local disk (100 of them, relative,
// absolute, through a linked folder, a chain) all wait on the share's one lane, however many calls wait
// there: a look at the local folder, and a work on a local file, answer at once meanwhile. Once the share is
// cut off, every call on it is answered.
TEST(FolderLanes, PathsThatReachAShareByLinksWaitOnItsLaneAlone) {
  test::TempDir home;
  const fs::path share = home / "share";
  const fs::path local = home / "local";
  fs::create_directories(share);
  fs::create_directories(local);
  fs::create_symlink("../share", local / "folder");
  for (int n = 0; n < 100; ++n)
    fs::create_symlink(n % 2 ? (share / fmt::format("{}.wav", n)).string() : fmt::format("folder/{}.wav", n),
                       local / fmt::format("{}.wav", n));
  fs::create_symlink("7.wav", local / "chain.wav");
  test::DeadMount dead(share);
  if (dead.unavailable_reason()) GTEST_SKIP() << *dead.unavailable_reason();
  platform::MountTable table;
  if (platform::may_stop_answering(table.mount_of(home.path().string()).value_or(platform::Mount{}).type))
    GTEST_SKIP() << "the temporary folder lies on a file system that may stop answering";

  Record record;
  auto clock = std::make_shared<HandClock>();  // never moved: every look is answered by its run
  FolderLanes lanes(clock);
  std::vector<fs::path> paths;
  for (int n = 0; n < 100; ++n) paths.push_back(local / fmt::format("{}.wav", n));
  paths.push_back(local / "chain.wav");
  paths.push_back(local / "folder" / "sub" / ".." / "rec.wav");
  for (size_t at = 0; at < paths.size(); ++at) {
    EXPECT_EQ(lanes.lane_of(paths[at].string()), lanes.lane_of(share.string())) << paths[at];
    ASSERT_TRUE(lanes
                    .start({paths[at].string(), "",
                            [path = paths[at]]() -> CommandResult {
                              return fs::exists(path);  // waits on the share
                            }},
                           record.answer_for(static_cast<int>(at)))
                    .has_value());
  }
  FolderLooks looks{{}, std::chrono::hours(1), false};
  looks.looks.push_back(
      {local.string(), "available", [local] { return CommandResult(fs::is_directory(local)); }});
  ASSERT_TRUE(lanes.start_looks(std::move(looks), record.answer_for(1000)).has_value());
  ASSERT_TRUE(lanes
                  .start({(local / "note.txt").string(), "", [] { return CommandResult("local"); }},
                         record.answer_for(1001))
                  .has_value());
  const bool local_answered = record.answered(2);
  EXPECT_LE(lanes.busy_lanes(), 2u);
  dead.cut();
  ASSERT_TRUE(local_answered);
  {
    std::lock_guard lock(record.mutex);
    std::vector<int> first = {record.answers[0].first, record.answers[1].first};
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int>{1000, 1001}));
  }
  ASSERT_TRUE(record.answered(paths.size() + 2));
  ASSERT_TRUE(all_ended(lanes));
}

}  // namespace
}  // namespace zaltrin::core
