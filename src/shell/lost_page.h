#pragma once
// A page lost with its web process: a crash, the memory limit, or a process that ended as it started
// (shell/helper_starts.h). The program and its work go on; only the page is loaded again, since the back
// end holds everything it shows, and the page's session storage where the user was.
//
// A notice takes the page's place at once, from the loss until the page that comes back is ready, so that
// the window never shows the dead page's last picture, or an empty page, meanwhile. The page loads
// again at once; lost again within a minute of that, the notice says it is gone, counts down to the next
// load and offers to load it now. Each loss within a minute of the last load waits twice as long as the
// one before, up to LONGEST_WAIT, so that a page that cannot live does not load over and over; a page that
// lived a minute is loaded again at once when it is lost.
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>

#include "shell/lost_page_notice.h"

namespace zaltrin::shell {

// When a lost page loads again. Plain values, no GTK: the shell's clock comes in.
class LostPageLoads {
 public:
  using Clock = std::chrono::steady_clock;
  // A loss within this time of the last load waits before the next one.
  static constexpr std::chrono::seconds CALM{60};
  static constexpr std::chrono::seconds FIRST_WAIT{5};
  static constexpr std::chrono::seconds LONGEST_WAIT{300};

  // The page was lost at `now`: how long to wait before it loads again (zero: at once).
  [[nodiscard]] std::chrono::seconds lost(Clock::time_point now);
  // The page loads again at `now`.
  void loading(Clock::time_point now);

 private:
  std::optional<Clock::time_point> loaded_at_;
  std::chrono::seconds next_wait_ = FIRST_WAIT;
};

// Watches the view's web process and brings the page back when it ends. While the page loads again its
// view stays in the window, drawing and unseen: the notice of a loading page is painted over it and it
// takes no input, until the page that came back has drawn itself. Main thread only.
class LostPage {
 public:
  explicit LostPage(WebKitWebView* view);
  LostPage(const LostPage&) = delete;
  LostPage& operator=(const LostPage&) = delete;

  // The window's content: the view, or the notice of a waiting page in its place.
  GtkWidget* content() const { return stack_; }
  // The page's language as the page last told it; the notices speak it (Russian until it has).
  void language(std::string language) { language_ = std::move(language); }
  // The page called `ready`: it listens, and is shown once it has drawn itself.
  void page_ready();
  // The view is going: nothing loads any more.
  void close();

 private:
  void lost(WebKitWebProcessTerminationReason reason);
  void dead_start();
  void load_again();
  void cover(bool covered);
  void uncover_once_drawn();

  WebKitWebView* view_;
  GtkWidget* stack_ = nullptr;
  LostPageNotice notice_;
  LostPageLoads loads_;
  std::string language_;
  // The view is covered by the notice of a loading page.
  bool covered_ = false;
  // A load of the page is under way and the page has not called `ready` yet (the first load included).
  bool awaiting_page_ = true;
  // The page loads again after a loss and has not called `ready` yet.
  bool loading_again_ = false;
  // The web process is being ended through the API since it ended as it started.
  bool ending_dead_start_ = false;
};

}  // namespace zaltrin::shell
