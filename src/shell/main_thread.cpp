/*
 * Passes work from any thread through a locked queue to one idle source on GLib's default main
 * context, which runs items until the queue is empty.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace zaltrin::shell {

namespace {

std::thread::id g_main_id;
std::mutex g_mutex;
std::deque<std::function<void()>> g_items;
bool g_scheduled = false;

gboolean drain(gpointer) {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(g_mutex);
      if (g_items.empty()) {
        g_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      // Taken out under the lock but run without it, so that work can itself post. g_scheduled is
      // still true then, so this loop picks up the new item and no second source is added.
      work = std::move(g_items.front());
      g_items.pop_front();
    }
    work();
  }
}

}  // namespace

void mark_main_thread() {
  g_main_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == g_main_id;
}

void post_to_main(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(g_mutex);
    g_items.push_back(std::move(work));
    if (!g_scheduled) {
      g_scheduled = true;
      schedule = true;
    }
  }
  // Always deferred, also on the main thread itself, so posting never runs work re-entrantly.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

bool run_on_main(std::function<void()> work, std::chrono::milliseconds timeout) {
  if (on_main_thread()) {
    work();
    return true;
  }
  // Shared with the queued item, which may run after the wait has timed out and still needs the
  // promise.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post_to_main([work = std::move(work), done] {
    work();
    done->set_value();
  });
  return finished.wait_for(timeout) == std::future_status::ready;
}

}  // namespace zaltrin::shell
