#pragma once
// The tray icon: an Ayatana AppIndicator (StatusNotifierItem) with the menu "open" / "quit". Hosts open
// the menu on a click; "open" is also the secondary-activate (middle click) target. The icon exists for
// the rest of the application only while a StatusNotifier host shows it ("connection-changed"): without
// one a hidden window could not be brought back.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/app_handle.h"

typedef struct _AppIndicator AppIndicator;

namespace zaltrin::shell {

class Tray {
 public:
  // icon_name: the installed icon, shown by its name when the icon theme has it. Otherwise the tray's own
  // image, written to icon_dir for the host to read; fallback_icon: the default window icon, used when
  // that image cannot be decoded (may be null). on_lost runs on the main thread when the host goes away.
  Tray(core::AppHandle& app, GdkPixbuf* fallback_icon, std::string icon_name, std::filesystem::path icon_dir,
       std::function<void()> on_lost);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Creates the icon unless it exists (main thread only). When a host is on the session bus, waits a
  // moment for it to take the icon, so that a start with --minimized knows whether it may hide.
  [[nodiscard]] std::expected<void, std::string> ensure();

  // The icon is shown by a host. Any thread.
  bool exists() const { return connected_; }

 private:
  static void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer self);
  std::string write_icon();
  void wait_for_host();

  core::AppHandle& app_;
  GdkPixbuf* fallback_icon_;
  std::string icon_name_;
  std::filesystem::path icon_dir_;
  std::function<void()> on_lost_;
  AppIndicator* indicator_ = nullptr;
  std::atomic<bool> connected_{false};
};

// Whether the default icon theme has an icon of this name (main thread).
bool theme_has_icon(const std::string& name);

// Decodes PNG bytes; the decoder's error text when they are no image.
[[nodiscard]] std::expected<GdkPixbuf*, std::string> decode_png(const unsigned char* bytes, size_t size);

}  // namespace zaltrin::shell
