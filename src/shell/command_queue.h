#pragma once
// One thread that runs posted work one item after another, in the order posted.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zaltrin::shell {

class CommandQueue {
 public:
  // thread_name: at most 15 characters (the kernel's limit).
  explicit CommandQueue(std::string thread_name);
  // Runs what is queued, then joins the thread.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  void post(std::function<void()> work);

 private:
  void run();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> items_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zaltrin::shell
