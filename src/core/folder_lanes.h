#pragma once
// Where the parts of commands that wait on a user's folder or recording run (core::FolderWork). A share
// whose server went away can hold a look at a path for as long as it is gone; such a wait holds up only
// the calls that wait on the same thing, and holds a thread or two whatever the number of calls.
//
// The lane of a path: on a file system that may stop answering (a network or FUSE file system, or one of
// a type not known as a local disk's; platform/mount_table.h), its mount's, so that the calls on one
// share wait behind one another on one thread; on a local disk, the path's own, so that a slow call
// holds up no call on another file. A long read (a recording read whole) has a lane of its own beside
// that one, so that a short call on a live share never waits behind it. The mount is told from the
// kernel's mount table and looks at local disks only, never from a look at the share. Each lane runs its
// works one after another, in the order given, on a detached thread "folder-call" of its own; a thread whose
// lane has no more work waits LANE_THREAD_LINGER for a new lane before it ends. A read that finds an equal
// read on the same path still waiting on its lane, with no write queued after it, takes that one's answer: a
// poll repeated while the first one waits starts nothing.
//
// The lane of a path is told from where it leads (platform::MountTable::reach): the links on the way are
// followed as far as they lie on local disks, so that every path that reaches a share, by whatever link,
// waits on that share's lane, and a path on a local disk never waits behind a share, whatever the shares do.
// The lanes' threads are bounded: MAX_FOLDER_CALL_THREADS lanes on local disks run at once, and a new one
// past that waits for the next local lane that ends (a local disk answers); MAX_SHARE_LANES lanes of
// shares at once (two per mount at most, so a bound only a machine of very many shares reaches), and a
// call that needs one more is not queued but answered at once, as not available. (A looks' waiting thread
// lives within the looks' bound.)
//
// A work whose every call has stopped waiting for it (each a bounded look answered at its bound) is given
// up: queued, it never starts; running, its writes put nothing in place (util/given_up.h), so that nothing
// happens that the caller was told had not.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/command_result.h"
#include "platform/mount_table.h"
#include "util/given_up.h"

namespace zaltrin::core {

// The lanes on local disks that have a thread "folder-call" at once; and the lanes of shares.
inline constexpr int MAX_FOLDER_CALL_THREADS = 32;
inline constexpr int MAX_SHARE_LANES = 128;

// How long a lane's thread that has ended its work waits for a new lane before it ends.
inline constexpr std::chrono::milliseconds LANE_THREAD_LINGER{500};

// How long a look at a folder or a file is waited for before it counts as not answered.
inline constexpr std::chrono::seconds FOLDER_LOOK_BOUND{3};

// The clock that the bound of looks is measured on: the steady clock, or the tests' own, which moves only
// when they say.
class LooksClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~LooksClock() = default;
  virtual TimePoint now() = 0;
  // Waits on `changed`, with `lock` held, until `done` holds or the clock has reached `deadline`.
  virtual void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                          TimePoint deadline, const std::function<bool()>& done) = 0;
};

class FolderLanes {
 public:
  // Called once with the work's answer, on the lane's thread (or on a looks' waiting thread).
  using Answer = std::function<void(const CommandResult&)>;

  // The bounds of looks on the steady clock, or on the one given.
  explicit FolderLanes(std::shared_ptr<LooksClock> clock = nullptr);
  // Waits until every lane's thread, and every looks' waiting thread, has ended: they reach this object.
  ~FolderLanes();
  FolderLanes(const FolderLanes&) = delete;
  FolderLanes& operator=(const FolderLanes&) = delete;

  // Queues the work on its lane, or joins it to an equal read there, and answers through answer once
  // it has run. The error: the lane's thread could not be started, or the lane of a share would be one
  // past MAX_SHARE_LANES (resource_unavailable_try_again); the work never runs and answer is not called.
  [[nodiscard]] std::expected<void, std::error_code> start(FolderWork work, Answer answer);

  // Starts each look on its lane and answers once all have, or once the bound has passed, from a thread
  // "folder-wait" that waits for them (see FolderLooks); a look whose lane cannot have its thread is
  // missing at once. The error: the waiting thread could not be started; nothing runs and answer is not
  // called.
  [[nodiscard]] std::expected<void, std::error_code> start_looks(FolderLooks looks, Answer answer);

  // Runs the work on its lane and waits for its answer here, at most `bound`: none past it (the work goes
  // on, its answer dropped, and the lane counts as not answering until it ends), and none at once when
  // the lane's running work is already past a bound or the lane cannot have its thread.
  template <class T>
  [[nodiscard]] std::optional<std::expected<T, std::string>> look_within(LaneWork<T> work,
                                                                         std::chrono::milliseconds bound);
  [[nodiscard]] std::optional<CommandResult> look_within(FolderWork work, std::chrono::milliseconds bound) {
    return look_within<util::Json>(std::move(work), bound);
  }

  // The lanes that have work now, their answers not yet all given included.
  size_t busy_lanes() const;

  // The lane of a path (see above).
  std::string lane_of(const std::string& path, bool long_read = false);

 private:
  // A work queued on a lane and the calls it answers. The lanes' lock guards all but `given_up`.
  struct Item {
    Item(std::string path, std::string same_as, bool long_read)
        : path(std::move(path)), same_as(std::move(same_as)), long_read(long_read) {}
    virtual ~Item() = default;
    // Runs the work, on its lane's thread, and keeps its answer.
    virtual void run() = 0;
    // Takes over the calls of `fresh`, an equal read, when it answers the same type of value.
    virtual bool take_calls(Item& fresh) = 0;
    // What gives the kept answer to each call once; taken once it has run.
    virtual std::function<void()> take_answers() = 0;

    std::string path;
    std::string same_as;
    bool long_read;
    bool overdue = false;        // a bounded look waited for it past its bound
    int waiting = 1;             // its calls that wait for it: a bounded one stops at its bound
    util::GivenUpMark given_up;  // none waits: it does not start, and its writes put nothing in place
  };
  template <class T>
  struct TypedItem;
  using Lane = std::deque<std::shared_ptr<Item>>;  // the front item runs
  struct Gathered;

  // The answer of a work that threw, logged.
  static std::string work_failed(const std::string& path, const char* what);
  // Logs an answer that threw.
  static void answer_failed(const std::string& lane, const char* what);

  // Whether the caller stops waiting at a bound: such a work is not queued behind one past its bound.
  enum class Bounded { No, Yes };
  // The item that will answer; none for a bounded work that its lane does not answer now.
  std::expected<std::shared_ptr<Item>, std::error_code> queue(std::shared_ptr<Item> fresh, Bounded bounded);
  // Queues the item and waits, at most `bound`, until `answered` holds (checked with `mutex` held): whether
  // it does. Past the bound the caller stops waiting for the item.
  bool wait_within(std::shared_ptr<Item> fresh, std::chrono::milliseconds bound, std::mutex& mutex,
                   std::condition_variable& changed, const std::function<bool()>& answered);
  // A bounded call stops waiting for the item (the lanes' lock held).
  static void stop_waiting(Item& item);
  // A lane's thread: runs the lane, then the lanes handed to it while it waits.
  void drain(std::string lane);
  void drain_lane(const std::string& lane);
  void wait_for_looks(Gathered& gathered, LooksClock::TimePoint deadline, bool one,
                      const CommandResult& missing, const Answer& answer);
  void thread_ended();
  static bool on_local_disk(const std::string& lane);

  std::shared_ptr<LooksClock> clock_;
  platform::MountTable mounts_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::condition_variable unserved_changed_;
  std::map<std::string, Lane> lanes_;
  std::deque<std::string> unserved_;  // new lanes handed to a waiting thread
  std::deque<std::string> waiting_;   // lanes on local disks waiting for a thread
  size_t idle_threads_ = 0;           // lanes' threads waiting for a new lane
  bool closing_ = false;
  int threads_ = 0;      // lanes' and looks' threads that have not yet ended
  int local_lanes_ = 0;  // lanes on local disks that have a thread (handed to one included)
  int share_lanes_ = 0;  // lanes of shares that have a thread
};

template <class T>
struct FolderLanes::TypedItem final : Item {
  using Result = std::expected<T, std::string>;
  using Call = std::function<void(const Result&)>;

  TypedItem(LaneWork<T> work, Call call)
      : Item(std::move(work.path), std::move(work.same_as), work.long_read), body(std::move(work.run)) {
    calls.push_back(std::move(call));
  }

  void run() override {
    try {
      result = body();
    } catch (const std::exception& error) {
      result = std::unexpected(work_failed(path, error.what()));
    } catch (...) {
      result = std::unexpected(work_failed(path, nullptr));
    }
  }

  bool take_calls(Item& fresh) override {
    auto* same = dynamic_cast<TypedItem*>(&fresh);
    if (same == nullptr) return false;
    for (Call& call : same->calls) calls.push_back(std::move(call));
    same->calls.clear();
    waiting += same->waiting;
    return true;
  }

  std::function<void()> take_answers() override {
    return [calls = std::move(calls), result = std::move(result).value(), lane = path] {
      for (const Call& call : calls) {
        try {
          call(result);
        } catch (const std::exception& error) {
          answer_failed(lane, error.what());
        }
      }
    };
  }

  std::function<Result()> body;
  std::vector<Call> calls;
  std::optional<Result> result;
};

template <class T>
std::optional<std::expected<T, std::string>> FolderLanes::look_within(LaneWork<T> work,
                                                                      std::chrono::milliseconds bound) {
  struct Waiting {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::expected<T, std::string>> result;
  };
  auto waiting = std::make_shared<Waiting>();
  auto item =
      std::make_shared<TypedItem<T>>(std::move(work), [waiting](const std::expected<T, std::string>& result) {
        std::lock_guard lock(waiting->mutex);
        waiting->result = result;
        waiting->changed.notify_all();
      });
  if (!wait_within(std::move(item), bound, waiting->mutex, waiting->changed,
                   [&waiting] { return waiting->result.has_value(); }))
    return std::nullopt;
  std::lock_guard lock(waiting->mutex);
  return std::move(waiting->result);
}

}  // namespace zaltrin::core
