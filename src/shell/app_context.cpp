/*
 * Assembles the application's configuration in one pass from fixed constants, the build facts, the
 * decoded window icon and the caller's asset table. Decoding the icon is the only step that can
 * fail, and its result is stored in the context only after the check, so an error return has no
 * icon to release. From then on the context holds the one reference to the image: a move hands it
 * over and leaves null behind, and the destructor drops it.
 */
#include "shell/app_context.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "brand/build_facts.h"

namespace zaltrin::shell {

namespace {

std::expected<GdkPixbuf*, std::string> load_icon() {
  std::vector<unsigned char> png(WINDOW_ICON_PNG, WINDOW_ICON_PNG + WINDOW_ICON_PNG_SIZE);
  // A PNG begins with the byte 0x89; flipping its bits gives 0x76, which the loader does not take
  // for a PNG.
  if (test_switch_on(BROKEN_ICON_ENV) && !png.empty()) png[0] ^= 0xff;  // a damaged signature
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  bool ok = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    // The loader keeps ownership of the pixbuf it returns, so this copy is what outlives the unref
    // below and passes to the caller.
    pixbuf = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);  // RGBA copy
  }
  std::string reason = error ? error->message : "the image holds no picture";
  if (error) g_error_free(error);
  if (loader) {
    // GdkPixbuf wants a loader closed before its last reference goes, also after a failed write.
    // The first error is already copied into reason.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  if (!pixbuf) return std::unexpected(reason);
  return pixbuf;
}

}  // namespace

bool test_switch_on(const char* name) {
  return brand::development_build() && std::getenv(name) != nullptr;
}

// The members start from their defaults, so the assignment finds a null icon and has nothing to
// release.
AppContext::AppContext(AppContext&& other) noexcept {
  *this = std::move(other);
}

AppContext& AppContext::operator=(AppContext&& other) noexcept {
  if (this != &other) {
    if (icon) g_object_unref(icon);
    product_name = std::move(other.product_name);
    version = std::move(other.version);
    identifier = std::move(other.identifier);
    package_name = std::move(other.package_name);
    window = std::move(other.window);
    icon = std::exchange(other.icon, nullptr);
    icon_name = std::move(other.icon_name);
    updater_pubkey = std::move(other.updater_pubkey);
    // Only the view is copied: the table itself must outlive each context that refers to it.
    assets = other.assets;
  }
  return *this;
}

AppContext::~AppContext() {
  if (icon) g_object_unref(icon);
}

std::expected<AppContext, std::string> app_context(std::span<const AssetRecord> assets) {
  AppContext ctx;
  ctx.product_name = PRODUCT_NAME;
  ctx.version = brand::build_facts().version;
  ctx.identifier = APP_ID;
  ctx.package_name = PACKAGE_NAME;
  ctx.window = WindowConfig{
      .label = MAIN_WINDOW,
      .url = "index.html",
      .title = PRODUCT_NAME,
      .width = 1100,
      .height = 720,
      .min_width = 900,
      .min_height = 560,
      .resizable = true,
      .file_drop = true,
  };
  auto icon = load_icon();
  if (!icon) {
    return std::unexpected("failed to load the default window icon from the application icon resource: " +
                           icon.error());
  }
  ctx.icon = *icon;
  ctx.icon_name = ICON_NAME;
  ctx.updater_pubkey = brand::build_facts().update_pubkey;
  ctx.assets = assets;
  return ctx;
}

}  // namespace zaltrin::shell
