#pragma once
// Where the parts of commands that wait on a user's folder or recording run (core::FolderWork). A share
// whose server went away can hold a look at a path for as long as it is gone; such a wait holds up only
// the calls that wait on the same thing. Each lane (a path) runs its works one after another, in the
// order given, on a detached thread of its own "folder-call" that ends when the lane has no more work.
// A read that finds an equal read still waiting on its lane, with no write queued after it, takes that
// one's answer: a poll repeated while the first one waits starts nothing.
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/command_result.h"

namespace zaltrin::core {

class FolderLanes {
 public:
  // Called once with the work's answer, on the lane's thread.
  using Answer = std::function<void(const CommandResult&)>;

  FolderLanes() = default;
  // Waits until every lane's thread has ended: they reach this object.
  ~FolderLanes();
  FolderLanes(const FolderLanes&) = delete;
  FolderLanes& operator=(const FolderLanes&) = delete;

  // Queues the work on its lane, or joins it to an equal read there, and answers through answer once
  // it has run. The error: the lane's thread could not be started; the work never runs and answer is
  // not called.
  [[nodiscard]] std::expected<void, std::error_code> start(FolderWork work, Answer answer);

  // The lanes that have work now.
  size_t busy_lanes() const;

 private:
  struct Item {
    FolderWork work;
    std::vector<Answer> answers;
  };
  using Lane = std::deque<std::shared_ptr<Item>>;  // the front item runs

  void drain(const std::string& lane);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::string, Lane> lanes_;
  int threads_ = 0;  // lanes' threads that have not yet ended
};

}  // namespace zaltrin::core
