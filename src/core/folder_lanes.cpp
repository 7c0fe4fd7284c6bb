#include "core/folder_lanes.h"

#include <chrono>
#include <exception>
#include <optional>

#include "util/log.h"
#include "util/threads.h"

namespace zaltrin::core {
namespace {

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

std::string FolderLanes::work_failed(const std::string& path, const char* what) {
  auto log = util::logger("zaltrin_lib::commands");
  if (what == nullptr) {
    log.error("work on {} failed", path);
    return "internal error";
  }
  log.error("work on {} failed: {}", path, what);
  return std::string("internal error: ") + what;
}

void FolderLanes::answer_failed(const std::string& lane, const char* what) {
  util::logger("zaltrin_lib::commands").error("answer on {} failed: {}", lane, what);
}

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
  // What each look waits for, once queued. Not held here: its lane holds it until it ran or was given up,
  // and a work given up keeps its calls, which hold this.
  std::vector<std::weak_ptr<Item>> items;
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
  auto queued =
      queue(std::make_shared<TypedItem<util::Json>>(std::move(work), std::move(answer)), Bounded::No);
  if (!queued) return std::unexpected(queued.error());
  return {};
}

std::expected<std::shared_ptr<FolderLanes::Item>, std::error_code> FolderLanes::queue(
    std::shared_ptr<Item> fresh, Bounded bounded) {
  const std::string key = lane_of(fresh->path, fresh->long_read);  // the mount table has a lock of its own
  std::lock_guard lock(mutex_);
  auto found = lanes_.find(key);
  if (found != lanes_.end()) {
    Lane& lane = found->second;
    // A lane whose running work is past a look's bound does not answer now: a bounded look there is
    // missing at once, and nothing is queued for it.
    if (bounded == Bounded::Yes && !lane.empty() && lane.front()->overdue) return nullptr;
    if (!fresh->same_as.empty()) {
      // From the back, up to the last write: an equal read there answers this call too, and never one
      // from before a change that was asked for earlier, nor one that nobody waits for any more.
      for (auto item = lane.rbegin(); item != lane.rend() && !(*item)->same_as.empty(); ++item) {
        if ((*item)->path != fresh->path || (*item)->same_as != fresh->same_as) continue;
        if (bounded == Bounded::Yes && (*item)->overdue) return nullptr;
        if ((*item)->waiting > 0 && (*item)->take_calls(*fresh)) return *item;
      }
    }
    lane.push_back(fresh);
    return fresh;
  }
  // A new lane: its thread is started under the lock, so that nothing joins a lane that never runs.
  const bool local = on_local_disk(key);
  int& running = local ? local_lanes_ : share_lanes_;
  lanes_[key].push_back(fresh);
  if (running >= (local ? MAX_FOLDER_CALL_THREADS : MAX_SHARE_LANES)) {
    // A local disk answers: the next local lane that ends hands its thread on to this one.
    if (local) {
      waiting_.push_back(key);
      return fresh;
    }
    lanes_.erase(key);
    return std::unexpected(too_many_threads());
  }
  if (idle_threads_ > unserved_.size()) {  // a thread that has ended its lane takes this one
    ++running;
    unserved_.push_back(key);
    unserved_changed_.notify_one();
    return fresh;
  }
  if (auto started = util::start_detached("folder-call", [this, key] { drain(key); }); !started) {
    lanes_.erase(key);
    return std::unexpected(started.error());
  }
  ++threads_;
  ++running;
  return fresh;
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
    auto queued = queue(std::make_shared<TypedItem<util::Json>>(
                            std::move(looks.looks[look]),
                            [gathered, look, one, missing = looks.missing](const CommandResult& result) {
                              gathered->fill(look, result || one ? result : missing);
                            }),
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

bool FolderLanes::wait_within(std::shared_ptr<Item> fresh, std::chrono::milliseconds bound, std::mutex& mutex,
                              std::condition_variable& changed, const std::function<bool()>& answered) {
  const auto deadline = clock_->now() + bound;
  auto queued = queue(std::move(fresh), Bounded::Yes);
  if (!queued || !*queued) return false;
  {
    std::unique_lock lock(mutex);
    clock_->wait_until(changed, lock, deadline, answered);
    if (answered()) return true;
  }
  std::lock_guard lock(mutex_);
  stop_waiting(**queued);
  return false;
}

void FolderLanes::stop_waiting(Item& item) {
  item.overdue = true;
  if (--item.waiting == 0) item.given_up.give_up();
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
      if (value) continue;
      if (auto item = gathered.items[look].lock()) overdue.push_back(std::move(item));
    }
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& item : overdue) stop_waiting(*item);
  }
  try {
    answer(one ? alone : CommandResult(values));
  } catch (const std::exception& error) {
    answer_failed("looks", error.what());
  }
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
    // A work that nobody waits for any more (each of its calls was answered that it did not answer)
    // does not start.
    const bool given_up = item->given_up.given_up();
    if (!given_up) {
      const util::GivenUpScope scope(item->given_up);
      item->run();
    }
    std::function<void()> answer;
    {
      std::lock_guard lock(mutex_);
      lanes_.at(key).pop_front();
      if (!given_up) answer = item->take_answers();
    }
    if (answer) answer();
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
