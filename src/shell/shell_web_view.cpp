/*
 * Builds the browser side of the shell: the WebKit context with its storage and schemes, the
 * content manager with the bridge's handlers and script, the view, and the window around it.
 * make_view needs web_context_, while refuse_foreign_pages and attach_file_drop need view_, so
 * those members must be set first. The signal handlers then keep the shared state true to the
 * page's life: a committed load starts a new page generation, and destroying the window clears
 * view_ and window_. They hold a plain pointer to the Shell, which must outlive the widgets.
 */
#include "shell/shell.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <utility>

#include "app/window_and_tray.h"
#include "cli/launch_service.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "shell/bridge.h"
#include "shell/command_line.h"
#include "shell/dialogs.h"
#include "shell/file_drop.h"
#include "shell/main_thread.h"
#include "shell/media_server.h"
#include "shell/schemes.h"
#include "shell/shell_app_handle.h"
#include "shell/tray.h"
#include "util/log.h"

// The web view: its context, the bridge's scripts, the page's protocols and navigations, the window.

namespace zaltrin::shell {

namespace {

constexpr const char* LOG_TARGET = "shell";

}  // namespace

// The web process's media player loads only the protocols it knows, plus those named here: the player
// plays job audio through asset://. The web process inherits the variable.
void Shell::allow_asset_media_protocol() {
  // An inherited list is kept and extended: "http" becomes "http," followed by ASSET_SCHEME, while
  // an unset or empty variable gives the scheme alone. This has to run before the web process
  // starts, since a running process does not see the change.
  std::string media_protocols = ASSET_SCHEME;
  if (const char* more = g_getenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS"); more && *more) {
    media_protocols = std::string(more) + "," + media_protocols;
  }
  g_setenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", media_protocols.c_str(), TRUE);
}

// Page storage (the interface language, the queue grouping) lives in the data folder; the schemes of
// the front end and the player; automation when allowed.
WebKitWebContext* Shell::make_web_context() {
  auto data_dir = (handle_->app_data_dir() / "webview").string();
  // The cache sits apart from the page's storage, in the user's cache folder, under the
  // application's identifier so that it does not mix with that of other programs.
  auto cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / context_.identifier / "webview").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  // The context keeps its own reference to the data manager.
  g_object_unref(data_manager);
  register_schemes(web_context, context_.assets, scope_);

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return web_context;
}

// The bridge: defined before any page script runs; events wait until the page says it listens. Starts
// the media server whose address the bridge hands out.
WebKitUserContentManager* Shell::make_bridge_content() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The part after "::" limits the signal to one handler name. Each signal is connected before its
  // handler is registered, so no message can arrive unheard.
  g_signal_connect(content, (std::string("script-message-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, BRIDGE_HANDLER);
  g_signal_connect(content, (std::string("script-message-received::") + BRIDGE_READY_HANDLER).c_str(),
                   G_CALLBACK(on_page_ready), this);
  webkit_user_content_manager_register_script_message_handler(content, BRIDGE_READY_HANDLER);
  g_signal_connect(content, (std::string("script-message-received::") + BRIDGE_LANGUAGE_HANDLER).c_str(),
                   G_CALLBACK(on_page_language), this);
  webkit_user_content_manager_register_script_message_handler(content, BRIDGE_LANGUAGE_HANDLER);
  std::string asset_prefix;
  // The server starts before the script is made because its address is written into the script. A
  // failed start is not fatal: the prefix stays empty and the window still opens.
  if (auto started = media_server_->start(); started) {
    asset_prefix = media_server_->url_prefix();
  } else {
    ZLOG_WARN(LOG_TARGET, "media server not started, audio plays through asset:// only: {}", started.error());
  }
  std::string script = bridge_script(asset_prefix);
  // Only the top frame gets the script, so an embedded frame has no bridge object from it. The two
  // nulls are the allow and block lists: no address is excluded.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  return content;
}

// Takes over the caller's reference to content and releases it once the view holds its own. The
// three properties can be set only during construction, hence g_object_new. The view comes back
// with a floating reference, which the container it is put into takes.
WebKitWebView* Shell::make_view(WebKitUserContentManager* content) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, automation_);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  return view;
}

// Only the embedded front end is shown: no navigation elsewhere, no new windows, no downloads.
void Shell::refuse_foreign_pages() {
  g_signal_connect(
      view_, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer) -> gboolean {
        // TRUE tells WebKit that the decision has been made here; FALSE leaves other kinds to its
        // default handling.
        switch (type) {
          case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (is_app_uri(uri)) {
              webkit_policy_decision_use(decision);
            } else {
              // An address can be very long, a data: one for example, so the log gets its first
              // 200 bytes at most.
              ZLOG_WARN(LOG_TARGET, "navigation to {} blocked",
                        std::string_view(uri ? uri : "").substr(0, 200));
              webkit_policy_decision_ignore(decision);
            }
            return TRUE;
          }
          case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
          // A type that WebKit cannot display is ignored, so that it does not become a download.
          case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_mime_type_supported(response)) {
              webkit_policy_decision_use(decision);
            } else {
              webkit_policy_decision_ignore(decision);
            }
            return TRUE;
          }
          default:
            return FALSE;
        }
      }),
      nullptr);
  // Returning null gives a script that asks for a new window no view to open it in.
  g_signal_connect(
      view_, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
      nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     // Commit is the moment the new document replaces the old one. Acting when the
                     // load starts would discard answers for a page that stays if the load fails.
                     // A reload counts too: an answer owed to generation 1 is dropped once the
                     // counter is 2.
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* self = static_cast<Shell*>(p);
                     ++self->page_generation_;
                     self->delivery_.page_loading();
                     self->page_events_.page_loading();
                   }),
                   this);
  // The page asked to close its window (WebDriver does so at the end of a session): the application
  // ends with it, through the same road as the close button.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                     auto* self = static_cast<Shell*>(p);
                     // When close_allowed refuses, the application keeps running.
                     if (self->close_allowed()) self->exit(0);
                   }),
                   this);
}

GtkWidget* Shell::make_main_window() {
  const WindowConfig& wc = context_.window;
  GtkWidget* widget = gtk_application_window_new(app_);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, wc.title.c_str());
  gtk_window_set_role(window, wc.label.c_str());
  gtk_window_set_default_size(window, wc.width, wc.height);
  gtk_window_set_resizable(window, wc.resizable);
  // Only the minimum size is read from the structure, as the flag says; the zeros in the other
  // fields set no limit.
  GdkGeometry geometry{};
  geometry.min_width = wc.min_width;
  geometry.min_height = wc.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  // The theme's icon is preferred, then the decoded image; with neither, no icon is set. The
  // default icon also serves windows opened later that set none of their own.
  if (theme_has_icon(context_.icon_name)) {
    gtk_window_set_default_icon_name(context_.icon_name.c_str());
    gtk_window_set_icon_name(window, context_.icon_name.c_str());
  } else if (context_.icon) {
    gtk_window_set_default_icon(context_.icon);
    gtk_window_set_icon(window, context_.icon);
  }
  gtk_container_add(GTK_CONTAINER(widget), lost_page_->content());
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<Shell*>(p);
                     // The drop handler was made for the view's widget, so it goes first. Clearing
                     // view_ makes later replies and scripts return early instead of using a
                     // destroyed widget, and the dialogs must not keep a dead parent.
                     self->file_drop_.reset();
                     self->dialogs_->set_parent(nullptr);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     self->lost_page_->close();
                   }),
                   this);
  dialogs_->set_parent(window);
  return widget;
}

// Needs view_ to be set. With the option off, file_drop_ stays null, which the reset on window
// destruction accepts.
void Shell::attach_file_drop() {
  if (!context_.window.file_drop) return;
  file_drop_ = std::make_unique<FileDrop>(
      GTK_WIDGET(view_), [this](std::string_view event, const util::Json& payload) { emit(event, payload); });
}

}  // namespace zaltrin::shell
