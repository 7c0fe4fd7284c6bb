#include "core/folder_lanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/dead_mount.h"
#include "support/temp_dir.h"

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
  bool answered(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() >= count; });
  }
  bool started(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return runs.size() >= count; });
  }
};

bool all_ended(const FolderLanes& lanes) {
  for (int i = 0; i < 2000 && lanes.busy_lanes() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return lanes.busy_lanes() == 0;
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
    EXPECT_EQ(lanes.busy_lanes(), 1u);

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
    EXPECT_EQ(lanes.busy_lanes(), 2u);  // the share's and slow.wav's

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
  FolderLanes lanes;
  ASSERT_TRUE(lanes.start_looks(looks(std::chrono::milliseconds(100)), record.answer_for(1)).has_value());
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

}  // namespace
}  // namespace zaltrin::core
