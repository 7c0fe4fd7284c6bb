#include "shell/shell.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "platform/folders.h"
#include "shell/bridge.h"
#include "shell/command_queue.h"
#include "shell/dialogs.h"
#include "shell/file_drop.h"
#include "shell/main_thread.h"
#include "shell/media_server.h"
#include "shell/schemes.h"
#include "shell/shell_app_handle.h"
#include "util/log.h"

namespace zaltrin::shell {

namespace {

constexpr const char* LOG_TARGET = "shell";
constexpr const char* TEST_COMMAND_PREFIX = "__test_";

std::vector<std::string> arguments_of(GApplicationCommandLine* cmdline) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  return args;
}

}  // namespace

bool automation_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  }
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return inspector && *inspector;
}

Shell::Shell(ShellConfig config, AppContext context, bool automation)
    : config_(std::move(config)), context_(std::move(context)), automation_(automation) {}

Shell::~Shell() {
  file_drop_.reset();
  if (app_) g_object_unref(app_);
}

std::expected<std::unique_ptr<Shell>, std::string> Shell::build(ShellConfig config, AppContext context,
                                                                bool automation) {
  if (!g_application_id_is_valid(context.identifier.c_str())) {
    return std::unexpected("invalid application identifier " + context.identifier);
  }
  std::unique_ptr<Shell> shell(new Shell(std::move(config), std::move(context), automation));
  shell->handle_ = std::make_unique<ShellAppHandle>(*shell);
  shell->commands_ = std::make_unique<CommandQueue>("zaltrin-command");
  shell->dialogs_ = std::make_unique<Dialogs>(automation, shell->context_.product_name);
  shell->media_server_ = std::make_unique<MediaServer>(shell->scope_);

  g_set_prgname(shell->context_.package_name.c_str());
  g_set_application_name(shell->context_.product_name.c_str());
  // Single instance: later launches hand their arguments to the running one over D-Bus. Tests under
  // WebDriver start many instances side by side.
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (automation || !shell->config_.single_instance)
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  shell->app_ = gtk_application_new(shell->context_.identifier.c_str(), flags);
  if (!shell->app_) return std::unexpected("cannot create the application");
  g_signal_connect(shell->app_, "startup", G_CALLBACK(on_startup), shell.get());
  g_signal_connect(shell->app_, "command-line", G_CALLBACK(on_command_line), shell.get());
  return shell;
}

core::AppHandle& Shell::handle() {
  return *handle_;
}

int Shell::run(int argc, char** argv) {
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  close_web_view();
  return exit_code_ != 0 ? exit_code_ : status;
}

// WebKit writes the page storage through its web and network processes a moment after the page changed
// it, and they end with this process: an interface language chosen just before closing was lost about
// once in four quick closes. So the view goes first, and WebKit gets half a second to write what is
// pending before the process ends.
void Shell::close_web_view() {
  constexpr gint64 STORAGE_GRACE_US = 500 * 1000;
  if (!web_context_) return;  // a launch that handed over to the running instance has no view
  file_drop_.reset();
  if (window_) gtk_widget_destroy(window_);
  g_object_unref(web_context_);
  web_context_ = nullptr;
  gint64 until = g_get_monotonic_time() + STORAGE_GRACE_US;
  while (g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10 * 1000);
  }
}

void Shell::on_startup(GApplication*, gpointer p) {
  // Only the primary instance gets here.
  auto* self = static_cast<Shell*>(p);
  if (self->config_.logging) util::init_logging(self->handle_->app_log_dir(), true);
}

int Shell::on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  auto args = arguments_of(cmdline);
  if (g_application_command_line_get_is_remote(cmdline) || self->started_) {
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    if (self->config_.single_instance) self->config_.single_instance(*self->handle_, args, cwd ? cwd : "");
    return 0;
  }
  self->started_ = true;
  if (!self->start_primary(args)) {
    self->exit_code_ = 101;
    g_application_quit(G_APPLICATION(self->app_));
    return 101;
  }
  return 0;
}

bool Shell::start_primary(const std::vector<std::string>& args) {
  create_window();
  app::SetupOutcome outcome;
  if (config_.setup) {
    app::SetupOptions options;
    options.args = args;
    options.tray_available = false;
    std::expected<app::SetupOutcome, std::string> result;
    try {
      result = config_.setup(*handle_, options);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    if (!result) {
      std::string line = "error while running the application: setup failed: " + result.error();
      ZLOG_ERROR("app", "{}", line);
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
      return false;
    }
    outcome = *result;
  }
  webkit_web_view_load_uri(view_, START_URL);
  if (!outcome.start_hidden) gtk_window_present(GTK_WINDOW(window_));
  return true;
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context_.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(self->context_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the application's own view.
  g_signal_connect(
      session, "create-web-view",
      G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) { return static_cast<Shell*>(p)->view_; }), p);
}

gboolean Shell::on_delete_event(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  event.window = self->context_.window.label;
  if (self->config_.window_events) self->config_.window_events(*self->handle_, event);
  return event.prevent_close ? TRUE : FALSE;
}

void Shell::create_window() {
  allow_asset_media_protocol();
  web_context_ = make_web_context();
  view_ = make_view(make_bridge_content());
  refuse_foreign_pages();  // other sites, new windows, downloads
  window_ = make_main_window();
  attach_file_drop();
}

// The web process's media player loads only the protocols it knows, plus those named here: the player
// plays job audio through asset://. The web process inherits the variable.
void Shell::allow_asset_media_protocol() {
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
  auto cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / context_.identifier / "webview").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  register_schemes(web_context, context_.assets, scope_);

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return web_context;
}

// The bridge: defined before any page script runs, so no event can arrive before it exists. Starts the
// media server whose address the bridge hands out.
WebKitUserContentManager* Shell::make_bridge_content() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, BRIDGE_HANDLER);
  std::string asset_prefix;
  if (auto started = media_server_->start(); started) {
    asset_prefix = media_server_->url_prefix();
  } else {
    ZLOG_WARN(LOG_TARGET, "media server not started, audio plays through asset:// only: {}", started.error());
  }
  std::string script = bridge_script(asset_prefix);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  return content;
}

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
        switch (type) {
          case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (is_app_uri(uri)) {
              webkit_policy_decision_use(decision);
            } else {
              ZLOG_WARN(LOG_TARGET, "navigation to {} blocked",
                        std::string_view(uri ? uri : "").substr(0, 200));
              webkit_policy_decision_ignore(decision);
            }
            return TRUE;
          }
          case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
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
  g_signal_connect(
      view_, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
      nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Shell*>(p)->page_generation_;
                   }),
                   this);
  // WebDriver closes its browsing context at the end of a session: the application ends with it.
  g_signal_connect(view_, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer p) { static_cast<Shell*>(p)->exit(0); }), this);
}

GtkWidget* Shell::make_main_window() {
  const WindowConfig& wc = context_.window;
  GtkWidget* widget = gtk_application_window_new(app_);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, wc.title.c_str());
  gtk_window_set_role(window, wc.label.c_str());
  gtk_window_set_default_size(window, wc.width, wc.height);
  gtk_window_set_resizable(window, wc.resizable);
  GdkGeometry geometry{};
  geometry.min_width = wc.min_width;
  geometry.min_height = wc.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (context_.icon) {
    gtk_window_set_default_icon(context_.icon);
    gtk_window_set_icon(window, context_.icon);
  }
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<Shell*>(p);
                     self->file_drop_.reset();
                     self->dialogs_->set_parent(nullptr);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                   }),
                   this);
  dialogs_->set_parent(window);
  return widget;
}

void Shell::attach_file_drop() {
  if (!context_.window.file_drop) return;
  file_drop_ = std::make_unique<FileDrop>(
      GTK_WIDGET(view_), [this](std::string_view event, const util::Json& payload) { emit(event, payload); });
}

// ---- the bridge ----------------------------------------------------------------------------------------

void Shell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto message = parse_bridge_message(text ? text : "");
  g_free(text);
  if (!message) {
    ZLOG_WARN(LOG_TARGET, "bridge message dropped: {}", message.error());
    return;
  }
  if (message->kind == BridgeMessage::Kind::Invoke) {
    self->handle_invoke(message->id, std::move(message->name), std::move(message->args));
    return;
  }
  if (!self->config_.dialogs) {
    self->reply(message->id, std::unexpected(std::string("dialogs are not available")));
    return;
  }
  uint64_t generation = self->page_generation_;
  int64_t id = message->id;
  self->dialogs_->show(message->name, message->message, message->args,
                       [self, id, generation](std::expected<util::Json, std::string> answer) {
                         if (generation == self->page_generation_) self->reply(id, answer);
                       });
}

void Shell::handle_invoke(int64_t id, std::string name, util::Json args) {
  if (automation_ && name.starts_with(TEST_COMMAND_PREFIX) && handle_test_command(id, name, args)) return;
  commands::Responder respond = responder_for(id);
  if (!config_.command_handler) {
    respond(std::unexpected(commands::command_not_found(name)));
    return;
  }
  // Ordinary commands run one after another, in the order they arrived, on the command thread; a
  // cancel that must reach the running command goes ahead of the queue.
  const bool at_once = commands::runs_at_once(name);
  auto run = [this, name = std::move(name), args = std::move(args), respond = std::move(respond)] {
    try {
      if (!config_.command_handler(*handle_, name, args, respond)) {
        respond(std::unexpected(commands::command_not_found(name)));
      }
    } catch (const std::exception& e) {
      ZLOG_ERROR(LOG_TARGET, "command {} failed: {}", name, e.what());
      respond(std::unexpected(std::string(e.what())));
    } catch (...) {
      respond(std::unexpected(std::string("command failed")));
    }
  };
  if (at_once) {
    run();
  } else {
    commands_->post(std::move(run));
  }
}

commands::Responder Shell::responder_for(int64_t id) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  uint64_t generation = page_generation_;
  return [this, id, generation, answered](commands::CommandResult result) {
    if (answered->exchange(true)) return;  // one answer per call
    std::string script = reply_script(id, result);
    post_to_main([this, generation, script = std::move(script)] {
      if (generation == page_generation_) evaluate(script);
    });
  };
}

void Shell::reply(int64_t id, const std::expected<util::Json, std::string>& result) {
  std::string script = reply_script(id, result);
  post_to_main([this, script = std::move(script)] { evaluate(script); });
}

void Shell::evaluate(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Commands that exist only in automation mode, for the end-to-end tests.
bool Shell::handle_test_command(int64_t id, const std::string& name, const util::Json& args) {
  auto arg = [&](const char* key) {
    auto it = args.is_object() ? args.find(key) : args.end();
    return it != args.end() ? *it : util::Json(nullptr);
  };
  if (name == "__test_dialog_answer") {  // {answer}: the answer of the next dialog
    dialogs_->queue_answer(arg("answer"));
    reply(id, util::Json(nullptr));
  } else if (name == "__test_dialog_requests") {
    reply(id, dialogs_->requests());
  } else if (name == "__test_emit") {  // {event, payload}: emitted from a thread of its own
    auto event = arg("event");
    if (!event.is_string()) {
      reply(id, std::unexpected(std::string("event must be a text")));
      return true;
    }
    commands::Responder respond = responder_for(id);
    std::thread([this, event = event.get<std::string>(), payload = arg("payload"), respond] {
      emit(event, payload);
      respond(util::Json(nullptr));
    }).detach();
  } else if (name == "__test_allow_asset") {  // {path}: as the player's audio_source does
    auto path = arg("path");
    if (!path.is_string()) {
      reply(id, std::unexpected(std::string("path must be a text")));
      return true;
    }
    handle_->allow_asset_file(path.get<std::string>());
    reply(id, util::Json(nullptr));
  } else {
    return false;
  }
  return true;
}

// ---- services for the core -------------------------------------------------------------------------------

void Shell::emit(std::string_view event, const util::Json& payload) {
  std::string script = event_script(event, payload);
  post_to_main([this, script = std::move(script)] { evaluate(script); });
}

std::expected<void, std::string> Shell::write_clipboard(const std::string& text) {
  auto write = [text] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  };
  if (on_main_thread()) {
    write();
    return {};
  }
  auto done = std::make_shared<std::promise<void>>();
  auto written = done->get_future();
  post_to_main([write, done] {
    write();
    done->set_value();
  });
  if (written.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    return std::unexpected(std::string("the clipboard is not available"));
  }
  return {};
}

void Shell::show_main_window() {
  post_to_main([this] {
    if (!window_) return;
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_widget_show(window_);
    gtk_window_deiconify(window);
    gtk_window_present(window);
  });
}

void Shell::hide_main_window() {
  post_to_main([this] {
    if (window_) gtk_widget_hide(window_);
  });
}

void Shell::exit(int code) {
  post_to_main([this, code] {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(app_));
  });
}

}  // namespace zaltrin::shell
