#include "shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "app/window_and_tray.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "util/log.h"

namespace zaltrin::shell {
namespace fs = std::filesystem;

namespace {

constexpr const char* TRAY_ID = "zaltrin";
constexpr const char* TRAY_TITLE = "Zaltrin";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr gint64 HOST_WAIT_US = 3 * 1000 * 1000;

// A StatusNotifier watcher owns its name on the session bus.
bool host_on_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", WATCHER_NAME),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

GtkWidget* menu_item(core::AppHandle& app, std::string_view id, std::string_view label) {
  GtkWidget* item = gtk_menu_item_new_with_label(std::string(label).c_str());
  g_object_set_data_full(G_OBJECT(item), "zaltrin-id", g_strdup(std::string(id).c_str()), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer p) {
                     const char* id =
                         static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zaltrin-id"));
                     app::on_tray_menu(*static_cast<core::AppHandle*>(p), id ? id : "");
                   }),
                   &app);
  gtk_widget_show(item);
  return item;
}

}  // namespace

bool theme_has_icon(const std::string& name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return !name.empty() && theme != nullptr && gtk_icon_theme_has_icon(theme, name.c_str());
}

std::expected<GdkPixbuf*, std::string> decode_png(const unsigned char* bytes, size_t size) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  bool ok = loader && gdk_pixbuf_loader_write(loader, bytes, size, &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  std::string reason = error ? error->message : "the image holds no picture";
  if (error) g_error_free(error);
  if (loader) {
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  if (!pixbuf) return std::unexpected(reason);
  return pixbuf;
}

Tray::Tray(core::AppHandle& app, GdkPixbuf* fallback_icon, std::string icon_name, fs::path icon_dir,
           std::function<void()> on_lost)
    : app_(app),
      fallback_icon_(fallback_icon),
      icon_name_(std::move(icon_name)),
      icon_dir_(std::move(icon_dir)),
      on_lost_(std::move(on_lost)) {}

Tray::~Tray() {
  if (indicator_) g_object_unref(indicator_);
}

// The host reads the image from a file: the embedded one, else the window icon. Answers the file's full
// path, or an empty text when there is no image.
std::string Tray::write_icon() {
  std::string broken;
  const unsigned char* bytes = TRAY_ICON_PNG;
  size_t size = TRAY_ICON_PNG_SIZE;
  if (test_switch_on(BROKEN_TRAY_ICON_ENV)) {
    broken.assign(reinterpret_cast<const char*>(bytes), size);
    if (!broken.empty()) broken[0] = static_cast<char>(broken[0] ^ 0xff);
    bytes = reinterpret_cast<const unsigned char*>(broken.data());
  }
  GdkPixbuf* image = nullptr;
  if (auto decoded = decode_png(bytes, size); decoded) {
    image = *decoded;
  } else {
    util::logger("tray").warn("cannot load tray icon: {}", decoded.error());
    if (fallback_icon_) image = GDK_PIXBUF(g_object_ref(fallback_icon_));
  }
  if (!image) return {};
  std::error_code ec;
  fs::create_directories(icon_dir_, ec);
  const fs::path file = icon_dir_ / (std::string(TRAY_ID) + ".png");
  const bool saved = gdk_pixbuf_save(image, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
  return saved ? file.string() : "";
}

std::expected<void, std::string> Tray::ensure() {
  if (indicator_) return {};
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* open = menu_item(app_, app::TRAY_OPEN, app::TRAY_OPEN_LABEL);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(app_, app::TRAY_QUIT, app::TRAY_QUIT_LABEL));

  // The installed icon by its name in the theme; else the image named by its file's full path, never as
  // a name in an icon-theme path of our own: given such a path, the library (libayatana-appindicator3
  // 0.5.92), once it falls back to a status icon for want of a host, looks for that path in GTK's icon
  // search-path list with a loop that goes on past the list's terminating null while the words beyond it
  // are null, reading memory that is not the list's.
  const std::string icon = theme_has_icon(icon_name_) ? icon_name_ : write_icon();
  indicator_ = app_indicator_new(TRAY_ID, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) {
    g_object_ref_sink(menu);
    g_object_unref(menu);
    return std::unexpected(std::string("cannot create the tray icon"));
  }
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed),
                   this);
  app_indicator_set_title(indicator_, TRAY_TITLE);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator_, open);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  wait_for_host();
  return {};
}

// The host registers the icon a few D-Bus round trips later.
void Tray::wait_for_host() {
  if (!host_on_bus()) return;
  const gint64 until = g_get_monotonic_time() + HOST_WAIT_US;
  while (!connected_ && g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10 * 1000);
  }
}

void Tray::on_connection_changed(AppIndicator*, gboolean connected, gpointer p) {
  auto* self = static_cast<Tray*>(p);
  const bool was = self->connected_.exchange(connected != FALSE);
  util::logger("tray").info("tray host {}", connected ? "connected" : "gone");
  if (was && !connected && self->on_lost_) self->on_lost_();
}

}  // namespace zaltrin::shell
