/*
 * Starts the default GIO handler for an address, a file or a folder. A target with a scheme is
 * launched as it stands, while a plain path, or a file: address turned back into one, must first
 * exist and is matched to a program by its content type. Both routes end in one launch helper; the
 * opening route reduces its failures to the numbered text, whereas showing a folder passes the
 * launcher's own message on.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>

#include "platform/folders.h"
#include "util/os_error.h"

namespace zaltrin::platform {
namespace fs = std::filesystem;

namespace {

struct GFreeText {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeText>;

struct GUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref>;

std::unexpected<std::string> failed(LaunchFailure failure) {
  return std::unexpected(open_failure_text(failure));
}

// The program GIO starts for a local file: the default of its content type.
GAppInfo* handler_for_file(const fs::path& path) {
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GRef<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                         G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
  // The type string belongs to info, so the lookup has to happen before info is released on
  // return. The result is a reference the caller must release, or null when the file cannot be
  // queried.
  return type ? g_app_info_get_default_for_type(type, FALSE) : nullptr;
}

std::expected<void, std::string> launch(GAppInfo* handler, const std::string& uri) {
  // A one-element list on the stack: the zeroed links end it, and the list and the text are only
  // borrowed for the call.
  GList uris{};
  uris.data = const_cast<char*>(uri.c_str());
  GError* error = nullptr;
  if (g_app_info_launch_uris(handler, &uris, nullptr, &error)) return {};
  std::string text = error ? error->message : "launch failed";
  if (error) g_error_free(error);
  return std::unexpected(std::move(text));
}

std::expected<std::string, LaunchFailure> file_uri(const fs::path& path) {
  std::error_code ec;
  // A failed lookup also yields false here, so a path that cannot be examined counts as Missing
  // too.
  if (!fs::exists(path, ec)) return std::unexpected(LaunchFailure::Missing);
  const fs::path absolute = fs::absolute(path, ec);
  GText uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
  if (!uri) return std::unexpected(LaunchFailure::Missing);
  return std::string(uri.get());
}

std::expected<void, std::string> open_path(const fs::path& path) {
  auto uri = file_uri(path);
  if (!uri) return failed(uri.error());
  GRef<GAppInfo> handler(handler_for_file(path));
  if (!handler) return failed(LaunchFailure::NoHandler);
  if (!launch(handler.get(), *uri)) return failed(LaunchFailure::Launch);
  return {};
}

std::expected<void, std::string> open_address(const std::string& address, const char* scheme) {
  if (g_ascii_strcasecmp(scheme, "file") == 0) {
    GText path(g_filename_from_uri(address.c_str(), nullptr, nullptr));
    if (!path) return failed(LaunchFailure::Missing);
    return open_path(path.get());
  }
  GRef<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme));
  if (!handler) return failed(LaunchFailure::NoHandler);
  if (!launch(handler.get(), address)) return failed(LaunchFailure::Launch);
  return {};
}

}  // namespace

std::string open_failure_text(LaunchFailure failure) {
  return fmt::format("cannot open ({})", static_cast<int>(failure));
}

std::expected<void, std::string> shell_open(std::string_view target) {
  const std::string text(target);
  // A scheme has at least two characters, so a lone drive-like "c:" stays a path.
  GText scheme(g_uri_parse_scheme(text.c_str()));
  // "mailto:x" has a six-letter scheme and goes out as an address; "notes.txt" has none and is a
  // path.
  if (scheme && std::string_view(scheme.get()).size() > 1) return open_address(text, scheme.get());
  if (text.empty()) return failed(LaunchFailure::Missing);
  return open_path(text);
}

std::expected<void, std::string> reveal_folder(const fs::path& folder) {
  std::error_code ec;
  if (!folder.empty()) {
    // A folder that already exists is no error and leaves ec clear.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(util::os_error_text(ec));
  }
  const fs::path shown = folder.empty() ? home_dir() : fs::absolute(folder, ec);
  GRef<GAppInfo> handler(g_app_info_get_default_for_type("inode/directory", FALSE));
  if (!handler) return std::unexpected(std::string("program not found"));
  GText uri(g_filename_to_uri(shown.c_str(), nullptr, nullptr));
  if (!uri) return std::unexpected(util::os_error_text(ENOENT));
  return launch(handler.get(), uri.get());
}

}  // namespace zaltrin::platform
