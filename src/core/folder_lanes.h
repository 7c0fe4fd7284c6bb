#pragma once
// Where the parts of commands that wait on a user's folder or recording run (core::FolderWork). A share
// whose server went away can hold a look at a path for as long as it is gone; such a wait holds up only
// the calls that wait on the same thing, and holds one thread whatever the number of calls.
//
// The lane of a path: on a file system that may stop answering (a network or FUSE file system, or one of
// a type not known as a local disk's; platform/mount_table.h), its mount's, so that the calls on one
// share wait behind one another on one thread; on a local disk, the path's own, so that a slow call
// (a long recording's waveform) holds up no call on another file. The mount is told from the kernel's
// mount table, never from a look at the path. Each lane runs its works one after another, in the order
// given, on a detached thread of its own "folder-call" that ends when the lane has no more work.
// A read that finds an equal read on the same path still waiting on its lane, with no write queued after
// it, takes that one's answer: a poll repeated while the first one waits starts nothing.
#include <chrono>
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
#include "platform/mount_table.h"

namespace zaltrin::core {

class FolderLanes {
 public:
  // Called once with the work's answer, on the lane's thread (or on a looks' waiting thread).
  using Answer = std::function<void(const CommandResult&)>;

  FolderLanes() = default;
  // Waits until every lane's thread, and every looks' waiting thread, has ended: they reach this object.
  ~FolderLanes();
  FolderLanes(const FolderLanes&) = delete;
  FolderLanes& operator=(const FolderLanes&) = delete;

  // Queues the work on its lane, or joins it to an equal read there, and answers through answer once
  // it has run. The error: the lane's thread could not be started; the work never runs and answer is
  // not called.
  [[nodiscard]] std::expected<void, std::error_code> start(FolderWork work, Answer answer);

  // Starts each look on its lane and answers once all have, or once the bound has passed, from a thread
  // "folder-wait" that waits for them (see FolderLooks). The error: that thread could not be started;
  // nothing runs and answer is not called.
  [[nodiscard]] std::expected<void, std::error_code> start_looks(FolderLooks looks, Answer answer);

  // The lanes that have work now.
  size_t busy_lanes() const;

  // The lane of a path (see above).
  std::string lane_of(const std::string& path);

 private:
  struct Item {
    FolderWork work;
    std::vector<Answer> answers;
    bool overdue = false;  // a bounded look waited for it past its bound
  };
  using Lane = std::deque<std::shared_ptr<Item>>;  // the front item runs
  struct Gathered;

  // start's work: the item that will answer.
  std::expected<std::shared_ptr<Item>, std::error_code> queue(FolderWork work, Answer answer);
  void drain(const std::string& lane);
  bool overdue(const Item& item) const;
  void wait_for_looks(Gathered& gathered, std::chrono::steady_clock::time_point deadline,
                      const util::Json& missing, const Answer& answer);
  void thread_ended();

  platform::MountTable mounts_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::string, Lane> lanes_;
  int threads_ = 0;  // lanes' and looks' threads that have not yet ended
};

}  // namespace zaltrin::core
