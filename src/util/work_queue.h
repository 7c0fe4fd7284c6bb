#pragma once
// One thread that runs posted work one item after another, in the order posted.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zaltrin::util {

class WorkQueue {
 public:
  // thread_name: at most 15 characters (the kernel's limit).
  explicit WorkQueue(std::string thread_name);
  // Runs what is queued, then joins the thread (see finish).
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void post(std::function<void()> work);
  // Runs what is queued, then joins the thread; work posted afterwards never runs. Called from any thread
  // but the queue's own.
  void finish();

 private:
  void run();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> items_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zaltrin::util
