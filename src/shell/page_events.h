#pragma once
// The events on their way to the page. Loading a page replaces its bridge and its listeners: from the
// commit of a page until that page says its listeners are in place (window.__zaltrin.ready()), events
// wait here, and then reach it in the order they were sent. So an event sent while the window starts, or
// while the page reloads, is neither evaluated where no bridge exists yet nor lost. Main thread only.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace zaltrin::shell {

class PageEvents {
 public:
  // Evaluates one event's script in the page.
  using Deliver = std::function<void(const std::string& script)>;

  // A page that never says it listens must not keep every event of the run: past `limit` waiting
  // events, the oldest one goes.
  static constexpr size_t HELD_LIMIT = 1000;

  explicit PageEvents(Deliver deliver, size_t limit = HELD_LIMIT)
      : deliver_(std::move(deliver)), limit_(limit) {}

  // Delivers at once while the page listens, else keeps the event for it.
  void send(std::string script);
  // A new page was committed: its listeners are not there yet.
  void page_loading();
  // The page's listeners are in place: what waited goes first, in order. Answers how many events were
  // dropped for the limit since the last time the page listened.
  size_t page_listening();

 private:
  Deliver deliver_;
  size_t limit_;
  bool listening_ = false;  // nothing listens before the first page does
  std::deque<std::string> held_;
  size_t dropped_ = 0;
};

}  // namespace zaltrin::shell
