#pragma once
// Work for the GTK main thread, from any thread. Items run in the order they were posted, so a command's
// reply and the events emitted before it reach the page in that order.
#include <chrono>
#include <functional>

namespace zaltrin::shell {

// Remembers the calling thread as the main thread. Called once, first thing, by the start-up code.
void mark_main_thread();
bool on_main_thread();

// Queues `work` for the default main context. Safe from any thread.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and waits for it: at once on the main thread itself, else queued.
// False when it has not run within the timeout (it may still run later).
bool run_on_main(std::function<void()> work, std::chrono::milliseconds timeout);

}  // namespace zaltrin::shell
