/*
 * Runs posted functions on one thread that the queue owns, with the deque and both flags shared
 * under mutex_. Setting stopping_ only asks the thread to end once the deque is empty. Until it
 * sets ended_, post still accepts work.
 */
#include "util/work_queue.h"

#include <pthread.h>

#include <exception>

#include "util/log.h"

namespace zaltrin::util {

WorkQueue::WorkQueue(std::string thread_name) : name_(std::move(thread_name)) {
  thread_ = std::thread([this] { run(); });
}

WorkQueue::~WorkQueue() {
  finish();
}

void WorkQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool WorkQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    items_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

void WorkQueue::run() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
      // An empty deque here means stopping_ is set. Setting ended_ under the lock of this test
      // leaves no accepted item unrun.
      if (items_.empty()) {
        ended_ = true;
        return;
      }
      work = std::move(items_.front());
      items_.pop_front();
    }
    // Called without the lock, so the work can itself post more.
    run_item(work);
  }
}

void WorkQueue::run_item(const std::function<void()>& work) const {
  try {
    work();
  } catch (const std::exception& error) {
    logger("thread").error("work on {} ended by an exception: {}", name_, error.what());
  } catch (...) {
    logger("thread").error("work on {} ended by an exception", name_);
  }
}

}  // namespace zaltrin::util
