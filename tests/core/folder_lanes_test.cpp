#include "core/folder_lanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zaltrin::core {
namespace {

// What the works did and what the calls were answered, in order.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> runs;
  std::vector<std::pair<int, CommandResult>> answers;  // call, answer

  void ran(const std::string& what) {
    std::lock_guard lock(mutex);
    runs.push_back(what);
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
};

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

}  // namespace
}  // namespace zaltrin::core
