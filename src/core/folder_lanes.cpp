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

class SteadyClock : public LooksClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                  const std::function<bool()>& done) override {
    changed.wait_until(lock, deadline, done);
  }
};

std::error_code too_many_threads() {
  return std::make_error_code(std::errc::resource_unavailable_try_again);
}

}  // namespace

// The values of one call's looks as they come in.
struct FolderLanes::Gathered {
  explicit Gathered(size_t count) : values(count), items(count) {}

  // The first value of a look counts; a later one (its run ending after it was given up) is dropped.
  void fill(size_t look, CommandResult value) {
    std::lock_guard lock(mutex);
    if (values[look]) return;
    values[look] = std::move(value);
    ++filled;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<CommandResult>> values;
  std::vector<std::shared_ptr<Item>> items;  // what each look waits for, once queued
  size_t filled = 0;
};

FolderLanes::FolderLanes(std::shared_ptr<LooksClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()) {}

FolderLanes::~FolderLanes() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  unserved_changed_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

std::string FolderLanes::lane_of(const std::string& path, bool long_read) {
  const auto reached = mounts_.reach(path);
  const auto& mount = reached.mount;
  const std::string lane =
      mount && platform::may_stop_answering(mount->type) ? "mount " + mount->device : "path " + reached.path;
  return long_read ? "long " + lane : lane;
}

bool FolderLanes::on_local_disk(const std::string& lane) {
  return lane.starts_with("path ") || lane.starts_with("long path ");
}

std::expected<void, std::error_code> FolderLanes::start(FolderWork work, Answer answer) {
  auto queued = queue(std::move(work), std::move(answer), Bounded::No);
  if (!queued) return std::unexpected(queued.error());
  return {};
}

std::expected<std::shared_ptr<FolderLanes::Item>, std::error_code> FolderLanes::queue(FolderWork work,
                                                                                      Answer answer,
                                                                                      Bounded bounded) {
  const std::string key = lane_of(work.path, work.long_read);  // the mount table has a lock of its own
  std::lock_guard lock(mutex_);
  auto found = lanes_.find(key);
  if (found != lanes_.end()) {
    Lane& lane = found->second;
    // A lane whose running work is past a look's bound does not answer now: a bounded look there is
    // missing at once, and nothing is queued for it.
    if (bounded == Bounded::Yes && !lane.empty() && lane.front()->overdue) return nullptr;
    if (!work.same_as.empty()) {
      // From the back, up to the last write: an equal read there answers this call too, and never one
      // from before a change that was asked for earlier.
      for (auto item = lane.rbegin(); item != lane.rend() && !(*item)->work.same_as.empty(); ++item) {
        if ((*item)->work.path != work.path || (*item)->work.same_as != work.same_as) continue;
        if (bounded == Bounded::Yes && (*item)->overdue) return nullptr;
        (*item)->answers.push_back(std::move(answer));
        return *item;
      }
    }
    lane.push_back(std::make_shared<Item>(Item{std::move(work), {std::move(answer)}, false}));
    return lane.back();
  }
  // A new lane: its thread is started under the lock, so that nothing joins a lane that never runs.
  auto item = std::make_shared<Item>(Item{std::move(work), {std::move(answer)}, false});
  const bool local = on_local_disk(key);
  int& running = local ? local_lanes_ : share_lanes_;
  lanes_[key].push_back(item);
  if (running >= (local ? MAX_FOLDER_CALL_THREADS : MAX_SHARE_LANES)) {
    // A local disk answers: the next local lane that ends hands its thread on to this one.
    if (local) {
      waiting_.push_back(key);
      return item;
    }
    lanes_.erase(key);
    return std::unexpected(too_many_threads());
  }
  if (idle_threads_ > unserved_.size()) {  // a thread that has ended its lane takes this one
    ++running;
    unserved_.push_back(key);
    unserved_changed_.notify_one();
    return item;
  }
  if (auto started = util::start_detached("folder-call", [this, key] { drain(key); }); !started) {
    lanes_.erase(key);
    return std::unexpected(started.error());
  }
  ++threads_;
  ++running;
  return item;
}

std::expected<void, std::error_code> FolderLanes::start_looks(FolderLooks looks, Answer answer) {
  auto gathered = std::make_shared<Gathered>(looks.looks.size());
  const auto deadline = clock_->now() + looks.bound;
  const bool one = looks.one;
  {
    std::lock_guard lock(mutex_);
    auto started = util::start_detached(
        "folder-wait", [this, gathered, deadline, one, missing = looks.missing, answer = std::move(answer)] {
          wait_for_looks(*gathered, deadline, one, missing, answer);
          thread_ended();
        });
    if (!started) return std::unexpected(started.error());
    ++threads_;
  }
  for (size_t look = 0; look < looks.looks.size(); ++look) {
    auto queued = queue(
        std::move(looks.looks[look]),
        [gathered, look, one, missing = looks.missing](const CommandResult& result) {
          gathered->fill(look, result || one ? result : missing);
        },
        Bounded::Yes);
    // A look that cannot start, or that would wait behind a work found past its bound, is missing now.
    if (!queued || !*queued) {
      gathered->fill(look, looks.missing);
      continue;
    }
    std::lock_guard lock(gathered->mutex);
    gathered->items[look] = std::move(*queued);
  }
  return {};
}

std::optional<CommandResult> FolderLanes::look_within(FolderWork work, std::chrono::milliseconds bound) {
  struct Waiting {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CommandResult> result;
  };
  auto waiting = std::make_shared<Waiting>();
  const auto deadline = clock_->now() + bound;
  auto queued = queue(
      std::move(work),
      [waiting](const CommandResult& result) {
        std::lock_guard lock(waiting->mutex);
        waiting->result = result;
        waiting->changed.notify_all();
      },
      Bounded::Yes);
  if (!queued || !*queued) return std::nullopt;
  {
    std::unique_lock lock(waiting->mutex);
    clock_->wait_until(waiting->changed, lock, deadline, [&] { return waiting->result.has_value(); });
    if (waiting->result) return std::move(waiting->result);
  }
  std::lock_guard lock(mutex_);
  (*queued)->overdue = true;
  return std::nullopt;
}

void FolderLanes::wait_for_looks(Gathered& gathered, LooksClock::TimePoint deadline, bool one,
                                 const CommandResult& missing, const Answer& answer) {
  util::Json values = util::Json::array();
  CommandResult alone = missing;
  std::vector<std::shared_ptr<Item>> overdue;
  {
    std::unique_lock lock(gathered.mutex);
    clock_->wait_until(gathered.changed, lock, deadline,
                       [&] { return gathered.filled == gathered.values.size(); });
    for (size_t look = 0; look < gathered.values.size(); ++look) {
      const auto& value = gathered.values[look];
      if (one && value) alone = *value;
      values.push_back(value && *value ? **value : missing.value_or(nullptr));
      if (!value && gathered.items[look]) overdue.push_back(gathered.items[look]);
    }
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& item : overdue) item->overdue = true;
  }
  give(answer, one ? alone : CommandResult(values), "looks");
}

size_t FolderLanes::busy_lanes() const {
  std::lock_guard lock(mutex_);
  return lanes_.size();
}

void FolderLanes::drain(std::string key) {
  for (;;) {
    drain_lane(key);
    std::unique_lock lock(mutex_);
    if (!waiting_.empty() && local_lanes_ < MAX_FOLDER_CALL_THREADS) {
      key = std::move(waiting_.front());
      waiting_.pop_front();
      ++local_lanes_;
      continue;
    }
    // A moment for a new lane: a run of looks at many files costs no thread each.
    ++idle_threads_;
    unserved_changed_.wait_for(lock, LANE_THREAD_LINGER, [this] { return !unserved_.empty() || closing_; });
    --idle_threads_;
    if (unserved_.empty()) break;
    key = std::move(unserved_.front());
    unserved_.pop_front();
  }
  thread_ended();
}

void FolderLanes::drain_lane(const std::string& key) {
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
      lanes_.at(key).pop_front();
      answers = std::move(item->answers);
    }
    for (const Answer& answer : answers) give(answer, result, key);
    // The lane ends once its answers are given; what was queued on it meanwhile runs on this thread.
    std::lock_guard lock(mutex_);
    auto lane = lanes_.find(key);
    more = !lane->second.empty();
    if (more) continue;
    lanes_.erase(lane);
    --(on_local_disk(key) ? local_lanes_ : share_lanes_);
  }
}

void FolderLanes::thread_ended() {
  std::lock_guard lock(mutex_);
  --threads_;
  ended_.notify_all();
}

}  // namespace zaltrin::core
