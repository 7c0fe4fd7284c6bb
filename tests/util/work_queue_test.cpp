#include "util/work_queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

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
      queue.post([&, i] {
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
      });
    }
  }  // the destructor runs what is queued, then joins
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(overlapping, 0);
  EXPECT_NE(worker, std::this_thread::get_id());
}

}  // namespace
}  // namespace zaltrin::util
