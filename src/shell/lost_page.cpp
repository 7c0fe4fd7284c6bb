#include "shell/lost_page.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "shell/helper_starts.h"
#include "util/log.h"

namespace zaltrin::shell {

namespace {

constexpr const char* LOG_TARGET = "shell";

const char* loss_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    default:
      return "ended as it started";
  }
}

}  // namespace

std::chrono::seconds LostPageLoads::lost(Clock::time_point now) {
  if (!loaded_at_ || now - *loaded_at_ >= CALM) {
    next_wait_ = FIRST_WAIT;
    return std::chrono::seconds{0};
  }
  const auto wait = next_wait_;
  next_wait_ = std::min(next_wait_ * 2, LONGEST_WAIT);
  return wait;
}

void LostPageLoads::loading(Clock::time_point now) {
  loaded_at_ = now;
}

LostPage::LostPage(WebKitWebView* view) : view_(view), notice_([this] { load_again(); }) {
  stack_ = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(view_), "page");
  gtk_stack_add_named(GTK_STACK(stack_), notice_.widget(), "lost-page");
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(stack_);
  gtk_stack_set_visible_child(GTK_STACK(stack_), GTK_WIDGET(view_));
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<LostPage*>(self)->lost(reason);
                   }),
                   this);
  // The cover is painted after the view has drawn, so the page keeps drawing (and its frames keep
  // coming) beneath it: a widget laid over the view would hide it from GTK's drawing, and WebKit would
  // then hold the page's frames back.
  g_signal_connect_after(view_, "draw", G_CALLBACK(+[](GtkWidget* view, cairo_t* cr, gpointer p) -> gboolean {
                           auto* self = static_cast<LostPage*>(p);
                           if (self->covered_) paint_loading_notice(view, cr, self->language_);
                           return FALSE;
                         }),
                         this);
  auto* take_input =
      +[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean { return static_cast<LostPage*>(p)->covered_; };
  for (const char* input : {"button-press-event", "button-release-event", "scroll-event",
                            "motion-notify-event", "key-press-event", "key-release-event"}) {
    g_signal_connect(view_, input, G_CALLBACK(take_input), this);
  }
  watch_helper_starts([this] { dead_start(); });
}

void LostPage::page_ready() {
  awaiting_page_ = false;
  if (std::exchange(loading_again_, false)) ZLOG_INFO(LOG_TARGET, "the page is back");
  if (covered_) uncover_once_drawn();
}

void LostPage::close() {
  view_ = nullptr;
  notice_.stop();
}

void LostPage::lost(WebKitWebProcessTerminationReason reason) {
  if (!view_ || (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !ending_dead_start_)) return;
  awaiting_page_ = false;
  const char* why = loss_reason(reason);
  const auto wait = loads_.lost(std::chrono::steady_clock::now());
  if (wait.count() == 0) {
    ZLOG_WARN(LOG_TARGET, "the page's web process {}; the page loads again", why);
    load_again();
    return;
  }
  ZLOG_ERROR(LOG_TARGET,
             "the page's web process {} again within a minute; the window shows the page gone, "
             "and it loads again in {} s",
             why, wait.count());
  loading_again_ = false;
  cover(false);
  gtk_stack_set_visible_child(GTK_STACK(stack_), notice_.widget());
  notice_.start(language_, wait);
}

// A web process that ended before it said its process id leaves WebKit's launch waiting for good (see
// helper_starts.h): while the page waits for a web process, that was the page's, and ending it through
// the API makes WebKit give the launch up and report the loss as any other.
void LostPage::dead_start() {
  if (!view_ || !awaiting_page_) {
    ZLOG_WARN(LOG_TARGET, "a WebKit helper process ended as it started");
    return;
  }
  ending_dead_start_ = true;
  webkit_web_view_terminate_web_process(view_);
  ending_dead_start_ = false;
}

// From the notice (its countdown or its button) as well as at once after a first loss.
void LostPage::load_again() {
  if (!view_) return;
  notice_.stop();
  loads_.loading(std::chrono::steady_clock::now());
  cover(true);
  gtk_stack_set_visible_child(GTK_STACK(stack_), GTK_WIDGET(view_));
  // Keys wait for the page that comes back; none reaches the covered view meanwhile.
  if (GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view_)); GTK_IS_WINDOW(window))
    gtk_window_set_focus(GTK_WINDOW(window), nullptr);
  loading_again_ = true;
  awaiting_page_ = true;
  webkit_web_view_reload(view_);
}

void LostPage::cover(bool covered) {
  covered_ = covered;
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

// The page is uncovered once it has drawn the frame after the next one: what the view shows then is the
// page that came back, not the last picture of the one that was lost.
void LostPage::uncover_once_drawn() {
  static constexpr std::string_view AFTER_NEXT_FRAME =
      "await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));";
  auto on_drawn = +[](GObject* view, GAsyncResult* result, gpointer p) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // A page lost meanwhile answers with an error, and its loss decides what the window shows.
    if (!value) {
      g_error_free(error);
      return;
    }
    g_object_unref(value);
    auto* self = static_cast<LostPage*>(p);
    if (!self->view_ || self->awaiting_page_ || !self->covered_) return;
    self->cover(false);
    gtk_widget_grab_focus(GTK_WIDGET(self->view_));
  };
  webkit_web_view_call_async_javascript_function(view_, AFTER_NEXT_FRAME.data(),
                                                 static_cast<gssize>(AFTER_NEXT_FRAME.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_drawn, this);
}

}  // namespace zaltrin::shell
