#pragma once
// Whether the caller of a work has stopped waiting for it: its bound passed and it was answered that the
// work did not answer (a write into a share that stopped in the middle). The work cannot be stopped inside
// a system call, but once the call returns it must not finish what the caller was told had failed: a
// write whose work is given up removes its temporary file instead of putting it in place
// (util::write_whole_file). The thread that runs a work says whose it is (GivenUpScope); the writes ask
// work_given_up() without being handed anything.
#include <atomic>

namespace zaltrin::util {

// One work's mark, set once by the caller that gives up on it.
class GivenUpMark {
 public:
  void give_up() { given_up_.store(true, std::memory_order_release); }
  bool given_up() const { return given_up_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> given_up_{false};
};

// While it lives, the work running on this thread is the one of `mark` (which outlives it).
class GivenUpScope {
 public:
  explicit GivenUpScope(const GivenUpMark& mark);
  ~GivenUpScope();
  GivenUpScope(const GivenUpScope&) = delete;
  GivenUpScope& operator=(const GivenUpScope&) = delete;

 private:
  const GivenUpMark* outer_;
};

// Whether the caller of the work running on this thread has given up on it; false on a thread that runs
// no such work (a caller that always waits).
bool work_given_up();

}  // namespace zaltrin::util
