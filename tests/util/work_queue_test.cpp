#include "util/work_queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace zaltrin::util {
namespace {

TEST(WorkQueue, RunsWorkOneAfterAnotherInPostedOrder) {
  std::vector<int> seen;
  std::mutex mutex;
  std::thread::id worker;
  int overlapping = 0;
  int running = 0;
  {
    WorkQueue queue("test-queue");
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(queue.post([&, i] {
        {
          std::lock_guard lock(mutex);
          if (++running > 1) ++overlapping;
          if (i == 0) worker = std::this_thread::get_id();
          EXPECT_EQ(worker, std::this_thread::get_id());
        }
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(mutex);
        seen.push_back(i);
        --running;
      }));
    }
  }  // the destructor runs what is queued, then joins
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(overlapping, 0);
  EXPECT_NE(worker, std::this_thread::get_id());
}

// Work is never dropped: what is queued when finish comes runs (also what it queues itself), and what
// comes afterwards is refused, so that the caller can answer for it.
TEST(WorkQueue, RunsWhatIsQueuedAtFinishAndRefusesWhatComesAfter) {
  WorkQueue queue("test-queue");
  std::vector<std::string> ran;
  ASSERT_TRUE(queue.post([&] {
    ran.push_back("first");
    EXPECT_TRUE(queue.post([&] { ran.push_back("queued by the first"); }));
  }));
  queue.finish();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "queued by the first"}));
  EXPECT_FALSE(queue.post([&] { ran.push_back("after finish"); }));
  queue.finish();  // again: nothing left to run or join
  EXPECT_EQ(ran.size(), 2u);
}

// An exception of any type that leaves a work item is logged; the queue goes on with the next item.
TEST(WorkQueue, AThrowingItemIsLoggedAndTheQueueGoesOn) {
  test::LogCapture log("thread");
  std::vector<int> ran;
  {
    WorkQueue queue("test-throws");
    ASSERT_TRUE(queue.post([] { throw std::runtime_error("broken"); }));
    ASSERT_TRUE(queue.post([] { throw 42; }));
    ASSERT_TRUE(queue.post([&] { ran.push_back(3); }));
  }
  EXPECT_EQ(ran, std::vector<int>{3});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR work on test-throws ended by an exception: broken",
                                                   "ERROR work on test-throws ended by an exception"}));
}

}  // namespace
}  // namespace zaltrin::util
