#include "shell/lost_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "util/log.h"

namespace zaltrin::shell {

namespace {
constexpr const char* LOG_TARGET = "shell";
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

const LostPageTexts& lost_page_texts(std::string_view language) {
  return language == "en" ? LOST_PAGE_TEXTS_EN : LOST_PAGE_TEXTS_RU;
}

LostPageNotice::LostPageNotice(std::function<void()> load_page) : load_page_(std::move(load_page)) {
  box_ = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 12));
  gtk_widget_set_halign(box_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box_, GTK_ALIGN_CENTER);
  gone_ = gtk_label_new(nullptr);
  countdown_ = gtk_label_new(nullptr);
  button_ = gtk_button_new();
  gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(box_), gone_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box_), countdown_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box_), button_, FALSE, FALSE, 0);
  g_signal_connect(button_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                     auto* self = static_cast<LostPageNotice*>(p);
                     self->stop();
                     ZLOG_INFO(LOG_TARGET, "the page loads again: asked for in the window");
                     self->load_page_();
                   }),
                   this);
  gtk_widget_show_all(box_);
}

LostPageNotice::~LostPageNotice() {
  stop();
  g_object_unref(box_);
}

void LostPageNotice::start(std::string_view language, std::chrono::seconds wait) {
  const LostPageTexts& texts = lost_page_texts(language);
  gchar* markup = g_markup_printf_escaped("<big><b>%s</b></big>", std::string(texts.gone).c_str());
  gtk_label_set_markup(GTK_LABEL(gone_), markup);
  g_free(markup);
  gtk_button_set_label(GTK_BUTTON(button_), std::string(texts.load_now).c_str());
  loads_in_ = texts.loads_in;
  seconds_left_ = static_cast<long>(wait.count());
  show_seconds_left();
  if (timer_) g_source_remove(timer_);
  timer_ = g_timeout_add_seconds(1, on_tick, this);
  gtk_widget_grab_focus(button_);
}

void LostPageNotice::stop() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

gboolean LostPageNotice::on_tick(gpointer p) {
  auto* self = static_cast<LostPageNotice*>(p);
  if (--self->seconds_left_ > 0) {
    self->show_seconds_left();
    return G_SOURCE_CONTINUE;
  }
  self->timer_ = 0;
  ZLOG_INFO(LOG_TARGET, "the page loads again: its wait has passed");
  self->load_page_();
  return G_SOURCE_REMOVE;
}

void LostPageNotice::show_seconds_left() {
  gtk_label_set_text(GTK_LABEL(countdown_), fmt::format(fmt::runtime(loads_in_), seconds_left_).c_str());
}

}  // namespace zaltrin::shell
