#include "core/folder_lanes.h"

#include <chrono>
#include <exception>
#include <optional>

#include "util/log.h"
#include "util/threads.h"

namespace zaltrin::core {
namespace {

CommandResult run_work(const FolderWork& work) {
  try {
    return work.run();
  } catch (const std::exception& error) {
    util::logger("zaltrin_lib::commands").error("work on {} failed: {}", work.path, error.what());
    return std::unexpected(std::string("internal error: ") + error.what());
  } catch (...) {
    util::logger("zaltrin_lib::commands").error("work on {} failed", work.path);
    return std::unexpected(std::string("internal error"));
  }
}

void give(const FolderLanes::Answer& answer, const CommandResult& result, const std::string& lane) {
  try {
    answer(result);
  } catch (const std::exception& error) {
    util::logger("zaltrin_lib::commands").error("answer on {} failed: {}", lane, error.what());
  }
}

}  // namespace

// The values of one call's looks as they come in.
struct FolderLanes::Gathered {
  explicit Gathered(size_t count) : values(count), items(count) {}

  // The first value of a look counts; a later one (its run ending after it was given up) is dropped.
  void fill(size_t look, util::Json value) {
    std::lock_guard lock(mutex);
    if (values[look]) return;
    values[look] = std::move(value);
    ++filled;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<util::Json>> values;
  std::vector<std::shared_ptr<Item>> items;  // what each look waits for, once queued
  size_t filled = 0;
};

FolderLanes::~FolderLanes() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return threads_ == 0; });
}

std::string FolderLanes::lane_of(const std::string& path) {
  const std::string normal = platform::normal_path(path);
  const auto mount = mounts_.mount_of(normal);
  if (mount && platform::may_stop_answering(mount->type)) return "mount " + mount->device;
  return "path " + normal;
}

std::expected<void, std::error_code> FolderLanes::start(FolderWork work, Answer answer) {
  auto queued = queue(std::move(work), std::move(answer));
  if (!queued) return std::unexpected(queued.error());
  return {};
}

std::expected<std::shared_ptr<FolderLanes::Item>, std::error_code> FolderLanes::queue(FolderWork work,
                                                                                      Answer answer) {
  const std::string key = lane_of(work.path);  // the mount table has a lock of its own
  std::lock_guard lock(mutex_);
  auto found = lanes_.find(key);
  if (found != lanes_.end()) {
    Lane& lane = found->second;
    if (!work.same_as.empty()) {
      // From the back, up to the last write: an equal read there answers this call too, and never one
      // from before a change that was asked for earlier.
      for (auto item = lane.rbegin(); item != lane.rend() && !(*item)->work.same_as.empty(); ++item) {
        if ((*item)->work.path != work.path || (*item)->work.same_as != work.same_as) continue;
        (*item)->answers.push_back(std::move(answer));
        return *item;
      }
    }
    lane.push_back(std::make_shared<Item>(Item{std::move(work), {std::move(answer)}, false}));
    return lane.back();
  }
  // A new lane: its thread is started under the lock, so that nothing joins a lane that never runs.
  auto item = std::make_shared<Item>(Item{std::move(work), {std::move(answer)}, false});
  lanes_[key].push_back(item);
  auto started = util::start_detached("folder-call", [this, key] { drain(key); });
  if (!started) {
    lanes_.erase(key);
    return std::unexpected(started.error());
  }
  ++threads_;
  return item;
}

std::expected<void, std::error_code> FolderLanes::start_looks(FolderLooks looks, Answer answer) {
  auto gathered = std::make_shared<Gathered>(looks.looks.size());
  const auto deadline = std::chrono::steady_clock::now() + looks.bound;
  {
    std::lock_guard lock(mutex_);
    auto started = util::start_detached(
        "folder-wait", [this, gathered, deadline, missing = looks.missing, answer = std::move(answer)] {
          wait_for_looks(*gathered, deadline, missing, answer);
          thread_ended();
        });
    if (!started) return std::unexpected(started.error());
    ++threads_;
  }
  for (size_t look = 0; look < looks.looks.size(); ++look) {
    auto queued = queue(std::move(looks.looks[look]),
                        [gathered, look, missing = looks.missing](const CommandResult& result) {
                          gathered->fill(look, result ? *result : missing);
                        });
    // A look that cannot start, or that joins one an earlier call found past its bound, is missing now.
    if (!queued || overdue(**queued)) gathered->fill(look, looks.missing);
    if (!queued) continue;
    std::lock_guard lock(gathered->mutex);
    gathered->items[look] = std::move(*queued);
  }
  return {};
}

bool FolderLanes::overdue(const Item& item) const {
  std::lock_guard lock(mutex_);
  return item.overdue;
}

void FolderLanes::wait_for_looks(Gathered& gathered, std::chrono::steady_clock::time_point deadline,
                                 const util::Json& missing, const Answer& answer) {
  util::Json values = util::Json::array();
  std::vector<std::shared_ptr<Item>> overdue;
  {
    std::unique_lock lock(gathered.mutex);
    gathered.changed.wait_until(lock, deadline, [&] { return gathered.filled == gathered.values.size(); });
    for (size_t look = 0; look < gathered.values.size(); ++look) {
      values.push_back(gathered.values[look].value_or(missing));
      if (!gathered.values[look] && gathered.items[look]) overdue.push_back(gathered.items[look]);
    }
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& item : overdue) item->overdue = true;
  }
  give(answer, values, "looks");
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
    for (const Answer& answer : answers) give(answer, result, key);
  }
  thread_ended();
}

void FolderLanes::thread_ended() {
  std::lock_guard lock(mutex_);
  --threads_;
  ended_.notify_all();
}

}  // namespace zaltrin::core
