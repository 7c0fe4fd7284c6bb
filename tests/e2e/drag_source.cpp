// A window that offers files for dragging, as a file manager does (end-to-end tests of file drops).
//
//   zaltrin_e2e_drag_source X Y PATH...
//
// Shows a 150 x 100 window at X,Y; a drag started on it carries the PATHs as a text/uri-list. Prints
// "ready" once the window is on screen and "end" when a drag ends; exits 0 after the first drag, or 1
// after 60 s without one. The test moves the pointer (XTest).
#include <gtk/gtk.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_uris;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> uris;
  for (auto& u : g_uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s X Y PATH...\n", argv[0]);
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (!uri) return 2;
    g_uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 150, 100);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::printf("end\n");
                     std::fflush(stdout);
                     g_timeout_add(
                         200,
                         [](gpointer) -> gboolean {
                           _exit(0);  // no clean-up to do; leak checkers stay quiet
                           return G_SOURCE_REMOVE;
                         },
                         nullptr);
                   }),
                   nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     g_timeout_add(
                         200,
                         [](gpointer) -> gboolean {
                           std::printf("ready\n");
                           std::fflush(stdout);
                           return G_SOURCE_REMOVE;
                         },
                         nullptr);
                     return FALSE;
                   }),
                   nullptr);
  g_timeout_add_seconds(
      60, [](gpointer) -> gboolean { _exit(1); }, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
