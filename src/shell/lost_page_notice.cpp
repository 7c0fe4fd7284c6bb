/*
 * Builds the GTK box that stands in for a waiting page, and paints the picture laid over a loading
 * one, both from the same text tables. The constructor leaves the labels empty; start() fills them
 * in for a language and runs a one-second timer. The timer's end and the button both lead to
 * load_page_, and each leaves timer_ at zero before the call, so the callback may itself use
 * start() or stop().
 */
#include "shell/lost_page_notice.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "util/log.h"

namespace zaltrin::shell {

namespace {

constexpr const char* LOG_TARGET = "shell";
// Between the notice's lines, in pixels.
constexpr int LINE_SPACING = 12;

std::string gone_markup(const LostPageTexts& texts) {
  // Escapes the text for Pango markup, so that an & or < in it shows as itself. The std::string
  // supplies the terminating zero that a string_view does not promise.
  gchar* markup = g_markup_printf_escaped("<big><b>%s</b></big>", std::string(texts.gone).c_str());
  std::string text = markup;
  g_free(markup);
  return text;
}

}  // namespace

const LostPageTexts& lost_page_texts(std::string_view language) {
  return language == "en" ? LOST_PAGE_TEXTS_EN : LOST_PAGE_TEXTS_RU;
}

LostPageNotice::LostPageNotice(std::function<void()> load_page) : load_page_(std::move(load_page)) {
  // Sinking the floating reference makes this object an owner of the box, which therefore survives
  // being taken out of a container until the destructor drops the reference.
  box_ = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, LINE_SPACING));
  gtk_widget_set_halign(box_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box_, GTK_ALIGN_CENTER);
  message_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, LINE_SPACING);
  gone_ = gtk_label_new(nullptr);
  countdown_ = gtk_label_new(nullptr);
  gtk_box_pack_start(GTK_BOX(message_), gone_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(message_), countdown_, FALSE, FALSE, 0);
  button_ = gtk_button_new();
  gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(box_), message_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box_), button_, FALSE, FALSE, 0);
  gtk_widget_show_all(box_);

  AtkObject* message = gtk_widget_get_accessible(message_);
  AtkObject* button = gtk_widget_get_accessible(button_);
  atk_object_set_role(message, ATK_ROLE_ALERT);
  atk_object_add_relationship(button, ATK_RELATION_DESCRIBED_BY, message);
  atk_object_add_relationship(message, ATK_RELATION_DESCRIPTION_FOR, button);

  g_signal_connect(button_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                     auto* self = static_cast<LostPageNotice*>(p);
                     // Ends the countdown first, or its last tick would load the page a second
                     // time.
                     self->stop();
                     ZLOG_INFO(LOG_TARGET, "the page loads again: asked for in the window");
                     self->load_page_();
                   }),
                   this);
}

LostPageNotice::~LostPageNotice() {
  stop();
  g_object_unref(box_);
}

void LostPageNotice::start(std::string_view language, std::chrono::seconds wait) {
  stop();
  const LostPageTexts& texts = lost_page_texts(language);
  gtk_label_set_markup(GTK_LABEL(gone_), gone_markup(texts).c_str());
  gtk_button_set_label(GTK_BUTTON(button_), std::string(texts.load_now).c_str());
  const std::string gone(texts.gone);
  atk_object_set_name(gtk_widget_get_accessible(message_), gone.c_str());
  atk_object_set_description(gtk_widget_get_accessible(button_), gone.c_str());
  loads_in_ = texts.loads_in;
  seconds_left_ = static_cast<long>(wait.count());
  show_seconds_left();
  // With a wait of 5 the label shows 5 at once, then 4 down to 1, and the fifth tick loads the
  // page; a wait of zero still takes one tick.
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
  // Cleared before the callback: G_SOURCE_REMOVE ends this source, so a stop() in the callback
  // must not remove it too, and a timer set by a start() there must keep its id.
  self->timer_ = 0;
  ZLOG_INFO(LOG_TARGET, "the page loads again: its wait has passed");
  self->load_page_();
  return G_SOURCE_REMOVE;
}

void LostPageNotice::show_seconds_left() {
  gtk_label_set_text(GTK_LABEL(countdown_), fmt::format(fmt::runtime(loads_in_), seconds_left_).c_str());
}

void paint_loading_notice(GtkWidget* widget, cairo_t* cr, std::string_view language) {
  const LostPageTexts& texts = lost_page_texts(language);
  GtkStyleContext* style = gtk_widget_get_style_context(gtk_widget_get_toplevel(widget));
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  gtk_render_background(style, cr, 0, 0, width, height);

  PangoLayout* gone = gtk_widget_create_pango_layout(widget, nullptr);
  pango_layout_set_markup(gone, gone_markup(texts).c_str(), -1);
  PangoLayout* loading = gtk_widget_create_pango_layout(widget, std::string(texts.loading).c_str());
  int gone_width = 0, gone_height = 0, loading_width = 0, loading_height = 0;
  pango_layout_get_pixel_size(gone, &gone_width, &gone_height);
  pango_layout_get_pixel_size(loading, &loading_width, &loading_height);
  // Centres both lines as one block: a height of 400 with texts 30 and 18 high gives (400 - 30 -
  // 12 - 18) / 2 = 170, and the second line starts at 212. In a widget too low for both, the block
  // starts at 0, so the first line stays in view.
  const int top = std::max(0, (height - gone_height - LINE_SPACING - loading_height) / 2);
  gtk_render_layout(style, cr, (width - gone_width) / 2.0, top, gone);
  gtk_render_layout(style, cr, (width - loading_width) / 2.0, top + gone_height + LINE_SPACING, loading);
  g_object_unref(gone);
  g_object_unref(loading);
}

}  // namespace zaltrin::shell
