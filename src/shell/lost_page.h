#pragma once
// A page lost with its web process (a crash, the memory limit). The page loads again at once; lost again
// within a minute of that, the window shows it gone: a notice in the page's place says so, counts down to
// the next load and offers to load it now. Each loss within a minute of the last load waits twice as long
// as the one before, up to LONGEST_WAIT, so that a page that cannot live does not load over and over; a
// page that lived a minute is loaded again at once when it is lost.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The notice's texts in the page's language ("en"; anything else is Russian, the page's own default).
struct LostPageTexts {
  std::string_view gone;
  std::string_view loads_in;  // "{}" stands for the seconds left
  std::string_view load_now;
};
inline constexpr LostPageTexts LOST_PAGE_TEXTS_RU{"Страница окна перестала работать",
                                                  "Она загрузится снова через {} с", "Загрузить сейчас"};
inline constexpr LostPageTexts LOST_PAGE_TEXTS_EN{"The window's page stopped working",
                                                  "It will load again in {} s", "Load now"};
const LostPageTexts& lost_page_texts(std::string_view language);

// The notice shown in the page's place: its texts, a countdown once a second and the button that loads
// the page at once. Main thread only.
class LostPageNotice {
 public:
  // load_page runs when the countdown ends or the button is pressed.
  explicit LostPageNotice(std::function<void()> load_page);
  ~LostPageNotice();
  LostPageNotice(const LostPageNotice&) = delete;
  LostPageNotice& operator=(const LostPageNotice&) = delete;

  GtkWidget* widget() const { return box_; }
  // Shows the texts in `language` and counts down from `wait`; the button takes the keyboard focus.
  void start(std::string_view language, std::chrono::seconds wait);
  // Ends the countdown.
  void stop();

 private:
  static gboolean on_tick(gpointer self);
  void show_seconds_left();

  std::function<void()> load_page_;
  GtkWidget* box_ = nullptr;
  GtkWidget* gone_ = nullptr;
  GtkWidget* countdown_ = nullptr;
  GtkWidget* button_ = nullptr;
  std::string loads_in_;
  long seconds_left_ = 0;
  guint timer_ = 0;
};

}  // namespace zaltrin::shell
