#pragma once
// Waiting for an event that another thread or process brings about. A wait ends as soon as its event
// comes; its bound only tells a hang, so it is long enough for a machine loaded many times over.
#include <chrono>
#include <functional>
#include <thread>

namespace zaltrin::test {

inline constexpr std::chrono::seconds PATIENCE{120};

// How long a test gives another thread or process to do what it must not do (announce, download, save)
// before it looks that nothing came. No event can end such a wait, since its event is that none comes: on a
// machine too slow to act within it the look proves less, but the load never fails the test.
inline constexpr std::chrono::milliseconds QUIET{500};

// Looks at `condition` every `interval` until it holds or PATIENCE has passed; answers whether it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace zaltrin::test
