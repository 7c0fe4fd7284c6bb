/*
 * Follows one drag of outside files over the web view and turns GTK's drag signals into enter,
 * over, leave and drop events. The first motion claims the drag by its context and asks for the
 * file list, which on_data receives later; enter is sent only then, and over only after it. A drop
 * goes out at once if the list is there, otherwise as soon as it arrives. A leave is held until
 * the main loop is idle, because a drop or a new motion may cancel it.
 */
#include "shell/file_drop.h"

#include "shell/bridge.h"
#include "util/paths.h"

namespace zaltrin::shell {

namespace {

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_uri_list(GdkDragContext* context) {
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list_atom()) return true;
  }
  return false;
}

util::Json paths_json(const std::vector<std::string>& paths) {
  util::Json list = util::Json::array();
  for (const auto& p : paths) list.push_back(util::path_text(p));  // as the page knows each
  return list;
}

}  // namespace

FileDrop::FileDrop(GtkWidget* view, Emit emit) : view_(view), emit_(std::move(emit)) {
  handlers_.push_back(g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this));
  handlers_.push_back(g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this));
  handlers_.push_back(g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this));
  handlers_.push_back(g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), this));
}

FileDrop::~FileDrop() {
  for (gulong id : handlers_) g_signal_handler_disconnect(view_, id);
  // The idle callback holds a bare pointer to this object, so it must not outlive it.
  if (leave_source_) g_source_remove(leave_source_);
}

bool FileDrop::external_file_drag(GtkWidget* widget, GdkDragContext* context) {
  (void)widget;
  // A drag already claimed stays claimed without another look at its source and targets.
  if (context == context_) return true;
  return gtk_drag_get_source_widget(context) == nullptr && offers_uri_list(context);
}

void FileDrop::reset() {
  context_ = nullptr;
  requested_ = received_ = drop_pending_ = false;
  paths_.clear();
}

util::Json FileDrop::position() const {
  return util::Json{{"x", x_}, {"y", y_}};
}

gboolean FileDrop::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                             gpointer p) {
  auto* self = static_cast<FileDrop*>(p);
  if (!self->external_file_drag(widget, context)) return FALSE;  // WebKit's own drag handling
  if (self->leave_source_) {  // a leave that a new motion followed: the drag is still on the view
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  // A different context means a new drag, so the list and flags of the previous one are dropped
  // before it is claimed.
  if (self->context_ != context) {
    self->reset();
    self->context_ = context;
  }
  self->x_ = x;
  self->y_ = y;
  // The list is asked for once per drag. Motions that come before its arrival update the position
  // but emit nothing, so the page never sees over before enter.
  if (!self->requested_) {
    self->requested_ = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else if (self->received_) {
    self->emit_(DRAG_OVER_EVENT, util::Json{{"position", self->position()}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void FileDrop::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                       guint, gpointer p) {
  auto* self = static_cast<FileDrop*>(p);
  if (context != self->context_ || !self->requested_) return;
  // This signal has no return value that could stop it, so it is stopped by name to keep the data
  // from WebKit's own handler.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (self->received_) return;
  self->received_ = true;
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint length = gtk_selection_data_get_length(data);
  // An empty or failed transfer leaves the list empty, and enter is still sent with no paths.
  if (bytes && length > 0) {
    self->paths_ = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length));
  }
  self->emit_(DRAG_ENTER_EVENT,
              util::Json{{"paths", paths_json(self->paths_)}, {"position", self->position()}});
  if (self->drop_pending_) self->finish_drop(self->drop_time_);
}

gboolean FileDrop::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                           gpointer p) {
  auto* self = static_cast<FileDrop*>(p);
  if (context != self->context_) return FALSE;
  if (self->leave_source_) {  // GTK reports a leave right before every drop
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  self->x_ = x;
  self->y_ = y;
  if (self->received_) {
    self->finish_drop(time);
  } else {
    // Dropped before the list came: the time is kept, and on_data finishes the drop right after it
    // has sent enter.
    self->drop_pending_ = true;
    self->drop_time_ = time;
    if (!self->requested_) {
      self->requested_ = true;
      gtk_drag_get_data(widget, context, uri_list_atom(), time);
    }
  }
  return TRUE;
}

void FileDrop::finish_drop(guint time) {
  // Kept in a local because reset() clears the member, and the drag must still be finished. Once
  // reset, later signals for this context are no longer taken as the current drag's.
  GdkDragContext* context = context_;
  emit_(DRAG_DROP_EVENT, util::Json{{"paths", paths_json(paths_)}, {"position", position()}});
  reset();
  gtk_drag_finish(context, TRUE, FALSE, time);
}

void FileDrop::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer p) {
  auto* self = static_cast<FileDrop*>(p);
  if (context != self->context_) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // One idle callback is enough; on_motion and on_drop remove it if the drag turns out to go on.
  if (!self->leave_source_) self->leave_source_ = g_idle_add(on_leave_idle, self);
}

gboolean FileDrop::on_leave_idle(gpointer p) {
  auto* self = static_cast<FileDrop*>(p);
  self->leave_source_ = 0;
  if (self->drop_pending_) return G_SOURCE_REMOVE;  // the drop waits for its file list
  // Read before reset() clears it: leave is reported only if the page was told of an enter.
  bool entered = self->received_;
  self->reset();
  if (entered) self->emit_(DRAG_LEAVE_EVENT, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace zaltrin::shell
