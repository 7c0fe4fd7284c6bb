#include "core/folder_lanes.h"

#include <exception>

#include "util/log.h"
#include "util/threads.h"

namespace zaltrin::core {
namespace {

CommandResult run_work(const FolderWork& work) {
  try {
    return work.run();
  } catch (const std::exception& error) {
    util::logger("zaltrin_lib::commands").error("work on {} failed: {}", work.lane, error.what());
    return std::unexpected(std::string("internal error: ") + error.what());
  } catch (...) {
    util::logger("zaltrin_lib::commands").error("work on {} failed", work.lane);
    return std::unexpected(std::string("internal error"));
  }
}

}  // namespace

FolderLanes::~FolderLanes() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return threads_ == 0; });
}

std::expected<void, std::error_code> FolderLanes::start(FolderWork work, Answer answer) {
  std::lock_guard lock(mutex_);
  auto found = lanes_.find(work.lane);
  if (found != lanes_.end()) {
    Lane& lane = found->second;
    if (!work.same_as.empty()) {
      // From the back, up to the last write: an equal read there answers this call too, and never one
      // from before a change that was asked for earlier.
      for (auto item = lane.rbegin(); item != lane.rend() && !(*item)->work.same_as.empty(); ++item) {
        if ((*item)->work.same_as != work.same_as) continue;
        (*item)->answers.push_back(std::move(answer));
        return {};
      }
    }
    lane.push_back(std::make_shared<Item>(Item{std::move(work), {std::move(answer)}}));
    return {};
  }
  // A new lane: its thread is started under the lock, so that nothing joins a lane that never runs.
  const std::string key = work.lane;
  lanes_[key].push_back(std::make_shared<Item>(Item{std::move(work), {std::move(answer)}}));
  auto started = util::start_detached("folder-call", [this, key] { drain(key); });
  if (!started) {
    lanes_.erase(key);
    return std::unexpected(started.error());
  }
  ++threads_;
  return {};
}

size_t FolderLanes::busy_lanes() const {
  std::lock_guard lock(mutex_);
  return lanes_.size();
}

void FolderLanes::drain(const std::string& key) {
  for (bool more = true; more;) {
    std::shared_ptr<Item> item;
    {
      std::lock_guard lock(mutex_);
      item = lanes_.at(key).front();  // stays in the lane while it runs, so that equal reads find it
    }
    const CommandResult result = run_work(item->work);
    std::vector<Answer> answers;
    {
      std::lock_guard lock(mutex_);
      auto lane = lanes_.find(key);
      lane->second.pop_front();
      answers = std::move(item->answers);
      more = !lane->second.empty();
      if (!more) lanes_.erase(lane);
    }
    for (const Answer& answer : answers) {
      try {
        answer(result);
      } catch (const std::exception& error) {
        util::logger("zaltrin_lib::commands").error("answer on {} failed: {}", key, error.what());
      }
    }
  }
  std::lock_guard lock(mutex_);
  --threads_;
  ended_.notify_all();
}

}  // namespace zaltrin::core
