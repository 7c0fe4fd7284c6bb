#pragma once
// The application's fixed configuration: who it is, its one window, its icon, the updater's public key
// and the embedded front end. Built once at start-up, before the shell exists; never changed.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <span>
#include <string>

#include "shell/assets.h"

namespace zaltrin::shell {

inline constexpr const char* PRODUCT_NAME = "Zaltrin";
inline constexpr const char* APP_ID = "ru.zaltrin.desktop";
inline constexpr const char* PACKAGE_NAME = "zaltrin";
inline constexpr const char* MAIN_WINDOW = "main";
// The installed icon's name in the icon theme (hicolor): the window and the tray show it when the theme
// has it, the embedded image otherwise (the program in its build tree or in an unpacked update package).
inline constexpr const char* ICON_NAME = APP_ID;

// The start-up test switches, set (to anything) only by tests: loading the window icon fails, as a
// damaged icon would; the tray's embedded image does not decode. Only a development build reads them.
inline constexpr const char* BROKEN_ICON_ENV = "ZALTRIN_TEST_BROKEN_ICON";
inline constexpr const char* BROKEN_TRAY_ICON_ENV = "ZALTRIN_TEST_BROKEN_TRAY_ICON";

// Whether the test switch name is set and this is a development build (brand::development_build).
bool test_switch_on(const char* name);

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the front end's root
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool file_drop = true;
};

class AppContext {
 public:
  AppContext() = default;
  AppContext(AppContext&& other) noexcept;
  AppContext& operator=(AppContext&& other) noexcept;
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  ~AppContext();

  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  WindowConfig window;
  GdkPixbuf* icon = nullptr;  // owned; the default window icon
  std::string icon_name;      // the installed icon, when the icon theme has it
  // Minisign public key (base64 of the key file) with which the updater checks update packages.
  std::string updater_pubkey;
  std::span<const AssetRecord> assets;
};

// Builds the configuration. Fails only when the default window icon cannot be loaded, with
// "failed to load the default window icon from the application icon resource: <reason>".
[[nodiscard]] std::expected<AppContext, std::string> app_context(std::span<const AssetRecord> assets);

}  // namespace zaltrin::shell
