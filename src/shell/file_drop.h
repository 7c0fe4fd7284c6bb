#pragma once
// Files dragged from other programs onto the web view. The shell takes such drags away from WebKit
// (which would otherwise navigate to the dropped file) and reports them as events with absolute paths:
// enter {paths, position}, over {position}, drop {paths, position}, leave. Drags that start inside the
// page, or that carry no file list, stay with WebKit.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"

namespace zaltrin::shell {

class FileDrop {
 public:
  using Emit = std::function<void(std::string_view event, const util::Json& payload)>;

  // Main thread. `view` must outlive this object's signal handlers (they are disconnected with it).
  FileDrop(GtkWidget* view, Emit emit);
  ~FileDrop();
  FileDrop(const FileDrop&) = delete;
  FileDrop& operator=(const FileDrop&) = delete;

 private:
  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer self);
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                          gpointer self);
  static void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                      guint info, guint time, gpointer self);
  static gboolean on_leave_idle(gpointer self);

  bool external_file_drag(GtkWidget* widget, GdkDragContext* context);
  void reset();
  util::Json position() const;
  void finish_drop(guint time);

  GtkWidget* view_;
  Emit emit_;
  std::vector<gulong> handlers_;
  // The drag in progress (from another program, carrying a file list).
  GdkDragContext* context_ = nullptr;
  bool requested_ = false;  // the file list was asked for
  bool received_ = false;   // ... and has arrived
  bool drop_pending_ = false;
  guint drop_time_ = 0;
  std::vector<std::string> paths_;
  int x_ = 0;
  int y_ = 0;
  guint leave_source_ = 0;
};

}  // namespace zaltrin::shell
