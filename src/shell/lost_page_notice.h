#pragma once
// What the window shows of a lost page (shell/lost_page.h), in the page's language: the notice of a page
// that waits before it loads again, with its countdown and the button that loads it at once, and the
// picture laid over the page while it loads again.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zaltrin::shell {

// The texts in the page's language ("en"; anything else is Russian, the page's own default).
struct LostPageTexts {
  std::string_view gone;
  std::string_view loading;   // while the page loads again
  std::string_view loads_in;  // "{}" stands for the seconds left
  std::string_view load_now;
};
inline constexpr LostPageTexts LOST_PAGE_TEXTS_RU{"Страница окна перестала работать",
                                                  "Она загружается снова…", "Она загрузится снова через {} с",
                                                  "Загрузить сейчас"};
inline constexpr LostPageTexts LOST_PAGE_TEXTS_EN{"The window's page stopped working", "It is loading again…",
                                                  "It will load again in {} s", "Load now"};
const LostPageTexts& lost_page_texts(std::string_view language);

// The notice in the page's place while the page waits: its message, a countdown once a second, and the
// button that loads the page at once. A screen reader meets the message as an alert, and the button as
// described by it. Main thread only.
class LostPageNotice {
 public:
  // load_page runs when the countdown ends or the button is pressed.
  explicit LostPageNotice(std::function<void()> load_page);
  ~LostPageNotice();
  LostPageNotice(const LostPageNotice&) = delete;
  LostPageNotice& operator=(const LostPageNotice&) = delete;

  GtkWidget* widget() const { return box_; }
  // Says in `language` that the page is gone and counts down from `wait`; the button takes the keyboard
  // focus.
  void start(std::string_view language, std::chrono::seconds wait);
  // Ends the countdown.
  void stop();

 private:
  static gboolean on_tick(gpointer self);
  void show_seconds_left();

  std::function<void()> load_page_;
  GtkWidget* box_ = nullptr;
  GtkWidget* message_ = nullptr;
  GtkWidget* gone_ = nullptr;
  GtkWidget* countdown_ = nullptr;
  GtkWidget* button_ = nullptr;
  std::string loads_in_;
  long seconds_left_ = 0;
  guint timer_ = 0;
};

// Paints over the whole of `widget` (the page's view, after it drew) the window's background with the
// texts of a page that is loading again in `language`, centred as the notice centres its own.
void paint_loading_notice(GtkWidget* widget, cairo_t* cr, std::string_view language);

}  // namespace zaltrin::shell
