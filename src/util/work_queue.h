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

  // Queues the work and answers true; false once the thread has ended (finish), when the work will never
  // run and the caller answers for it. Work posted while finish drains the queue still runs. An
  // exception that leaves the work is logged and the queue goes on with the next item.
  [[nodiscard]] bool post(std::function<void()> work);
  // Runs what is queued, then joins the thread; later posts are refused. Called from any thread but the
  // queue's own.
  void finish();

 private:
  void run();
  void run_item(const std::function<void()>& work) const;

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> items_;
  bool stopping_ = false;
  bool ended_ = false;  // the thread takes no more work
  std::thread thread_;
};

}  // namespace zaltrin::util
