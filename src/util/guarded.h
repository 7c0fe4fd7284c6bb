#pragma once
// A mutex that owns its data and remembers when a holder left by an exception: later users are told
// the lock is poisoned instead of seeing half-changed data unawares.
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace zaltrin::util {

inline constexpr const char* POISONED_LOCK = "poisoned lock: another task failed inside";

// The error text of a command that met a poisoned lock.
inline std::string poisoned_lock_error() {
  return POISONED_LOCK;
}

struct Poisoned {};

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_entry_(other.exceptions_at_entry_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner) : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Locks; fails when a former holder ended by an exception (the lock is not held then).
  [[nodiscard]] std::expected<Lock, Poisoned> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::unexpected(Poisoned{});
    }
    return Lock(this);
  }

  // Locks whether poisoned or not, for the places that carry on with the data as it was left.
  Lock lock_ignoring_poison() {
    mutex_.lock();
    return Lock(this);
  }

  bool is_poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // Marks the lock poisoned without a failing holder; for tests of the poisoned paths.
  void poison_for_test() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

// A lock that guards no data of its own.
struct Nothing {};
using GuardedLock = Guarded<Nothing>;

}  // namespace zaltrin::util
