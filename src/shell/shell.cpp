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

namespace zaltrin::shell {

namespace {

constexpr const char* LOG_TARGET = "shell";
constexpr const char* TEST_COMMAND_PREFIX = "__test_";
// How long a command thread waits for work it handed to the main thread (clipboard, tray).
constexpr std::chrono::seconds MAIN_THREAD_WAIT{5};

}  // namespace

bool automation_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  }
  return false;
}

Shell::Shell(ShellConfig config, AppContext context, bool automation)
    : config_(std::move(config)), context_(std::move(context)), automation_(automation) {}

Shell::~Shell() {
  file_drop_.reset();
  tray_.reset();
  if (app_) g_object_unref(app_);
}

std::expected<std::unique_ptr<Shell>, std::string> Shell::build(ShellConfig config, AppContext context,
                                                                bool automation) {
  if (!g_application_id_is_valid(context.identifier.c_str())) {
    return std::unexpected("invalid application identifier " + context.identifier);
  }
  std::unique_ptr<Shell> shell(new Shell(std::move(config), std::move(context), automation));
  shell->handle_ = std::make_unique<ShellAppHandle>(*shell);
  shell->dialogs_ = std::make_unique<Dialogs>(automation, shell->context_.product_name);
  shell->media_server_ = std::make_unique<MediaServer>(shell->scope_);
  const auto tray_dir = std::filesystem::path(g_get_user_cache_dir()) / shell->context_.identifier / "tray";
  Shell* self = shell.get();
  shell->tray_ = std::make_unique<Tray>(*shell->handle_, shell->context_.icon, shell->context_.icon_name,
                                        tray_dir, [self] { self->on_tray_lost(); });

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
  cli::add_stop_action(G_APPLICATION(shell->app_));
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

// WebKit keeps page storage (the interface language, the queue grouping) in its network process, which
// commits a write about half a second after it, and at once when its session closes. Ending this process
// with the view still open leaves that commit to a helper outliving us: a start that follows at once can
// read the storage before it, and a helper that is killed loses it. So the view, the web context and its
// data manager go first, while the main loop still runs: WebKit closes the session, commits, and its
// processes end. This process ends once they have, or after STORAGE_CLOSE_DEADLINE: a network process
// still at work then (a busy machine) commits when its connection to this process closes, and ends after
// us.
void Shell::close_web_view() {
  constexpr gint64 STORAGE_CLOSE_DEADLINE_US = 10 * G_USEC_PER_SEC;
  if (!web_context_) return;  // a launch that handed over to the running instance has no view
  file_drop_.reset();
  lost_page_->close();
  if (window_) gtk_widget_destroy(window_);
  g_object_unref(web_context_);
  web_context_ = nullptr;
  const gint64 started = g_get_monotonic_time();
  while (web_helpers_running()) {
    if (g_get_monotonic_time() - started >= STORAGE_CLOSE_DEADLINE_US) {
      ZLOG_WARN(LOG_TARGET,
                "WebKit's processes did not end in time; they commit the last page storage after the "
                "program ends");
      return;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10 * 1000);
  }
  ZLOG_INFO(LOG_TARGET, "WebKit's processes ended {} ms after the view closed",
            (g_get_monotonic_time() - started) / 1000);
}

// WebKit's network and web processes, started by WebKit as children of this process (under its
// sandbox, the bwrap process that holds them).
bool Shell::web_helpers_running() {
  for (const auto& child : platform::running_children(getpid())) {
    if (child.program.starts_with("WebKit") || child.program == "bwrap") return true;
  }
  return false;
}

void Shell::on_startup(GApplication*, gpointer p) {
  // Only the primary instance gets here.
  auto* self = static_cast<Shell*>(p);
  if (self->config_.logging) util::init_logging(self->handle_->app_log_dir(), true);
}

// Every launch's files go to the page as a drop on the window, at the first start as from a later launch.
int Shell::on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  auto args = cli::launch_arguments(cmdline);
  const gchar* launch_dir = g_application_command_line_get_cwd(cmdline);
  const std::string cwd = launch_dir ? launch_dir : "";
  if (g_application_command_line_get_is_remote(cmdline) || self->started_) {
    // A terminal command runs here, against this instance's queue and archive.
    if (self->started_ && cli::serve_terminal_launch(*self->handle_, cmdline))
      return g_application_command_line_get_exit_status(cmdline);
    if (self->config_.single_instance) self->config_.single_instance(*self->handle_, args, cwd);
    open_files(*self->handle_, command_line_files(args, cwd));
    return 0;
  }
  self->started_ = true;
  if (!self->start_primary(args)) {
    self->exit_code_ = 101;
    g_application_quit(G_APPLICATION(self->app_));
    return 101;
  }
  open_files(*self->handle_, command_line_files(args, cwd));
  return 0;
}

bool Shell::start_primary(const std::vector<std::string>& args) {
  create_window();
  app::SetupOutcome outcome;
  if (config_.setup) {
    app::SetupOptions options;
    options.args = args;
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
  if (automation_ && config_.test_start) config_.test_start(*this);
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
  return static_cast<Shell*>(p)->close_allowed() ? FALSE : TRUE;
}

// Every request to close the window (its close button, the page's window.close(), WebDriver ending its
// session) goes to the window-event listener, which stops the queue and its engines first.
bool Shell::close_allowed() {
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  event.window = context_.window.label;
  if (config_.window_events) config_.window_events(*handle_, event);
  return !event.prevent_close;
}

void Shell::create_window() {
  allow_asset_media_protocol();
  web_context_ = make_web_context();
  view_ = make_view(make_bridge_content());
  refuse_foreign_pages();  // other sites, new windows, downloads
  lost_page_ = std::make_unique<LostPage>(view_);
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

// The bridge: defined before any page script runs; events wait until the page says it listens. Starts
// the media server whose address the bridge hands out.
WebKitUserContentManager* Shell::make_bridge_content() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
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
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* self = static_cast<Shell*>(p);
                     ++self->page_generation_;
                     self->page_events_.page_loading();
                   }),
                   this);
  // The page asked to close its window (WebDriver does so at the end of a session): the application
  // ends with it, through the same road as the close button.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                     auto* self = static_cast<Shell*>(p);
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
  GdkGeometry geometry{};
  geometry.min_width = wc.min_width;
  geometry.min_height = wc.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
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
    ZLOG_WARN(LOG_TARGET, "bridge message refused: {}", message.error().text);
    if (message.error().id) self->reply(*message.error().id, std::unexpected(message.error().text));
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

void Shell::on_page_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  if (size_t dropped = self->page_events_.page_listening()) {
    ZLOG_WARN(LOG_TARGET, "{} events were dropped while the page was not listening", dropped);
  }
  self->lost_page_->page_ready();
}

void Shell::on_page_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  static_cast<Shell*>(p)->lost_page_->language(text ? text : "");
  g_free(text);
}

void Shell::handle_invoke(int64_t id, std::string name, util::Json args) {
  if (automation_ && config_.test_commands && name.starts_with(TEST_COMMAND_PREFIX) &&
      config_.test_commands(*this, id, name, args)) {
    return;
  }
  commands::Responder respond = responder_for(id);
  if (!config_.command_handler) {
    respond(std::unexpected(commands::command_not_found(name)));
    return;
  }
  config_.command_handler(*handle_, std::move(name), std::move(args), std::move(respond));
}

commands::Responder Shell::responder_for(int64_t id) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  uint64_t generation = page_generation_;
  return [this, id, generation, answered](commands::CommandResult result) {
    if (answered->exchange(true)) return;  // one answer per call
    post_to_main([this, generation, reply = bridge_reply(id, result)]() mutable {
      if (generation == page_generation_) deliver(std::move(reply));
    });
  };
}

void Shell::reply(int64_t id, const std::expected<util::Json, std::string>& result) {
  post_to_main([this, reply = bridge_reply(id, result)]() mutable { deliver(std::move(reply)); });
}

void Shell::deliver(BridgeReply reply) {
  if (!view_) return;
  if (!reply.answer) {
    evaluate(reply.script);
    return;
  }
  for (const AnswerPiece& piece : answer_pieces(reply.id, *reply.answer)) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "answer",
                          g_variant_new_take_string(g_strndup(piece.text.data(), piece.text.size())));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    webkit_web_view_call_async_javascript_function(view_, piece.script.data(),
                                                   static_cast<gssize>(piece.script.size()), arguments,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
  }
}

void Shell::evaluate(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// ---- services for the core -------------------------------------------------------------------------------

void Shell::emit(std::string_view event, const util::Json& payload) {
  std::string script = event_script(event, payload);
  post_to_main([this, script = std::move(script)]() mutable { page_events_.send(std::move(script)); });
}

std::expected<void, std::string> Shell::write_clipboard(const std::string& text) {
  bool written = false;
  bool ran = run_on_main(
      [&written, text] {
        if (!gdk_display_get_default()) return;
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        written = true;
      },
      MAIN_THREAD_WAIT);
  if (!ran || !written) return std::unexpected(std::string("clipboard is busy"));
  return {};
}

std::expected<void, std::string> Shell::ensure_tray() {
  auto result =
      std::make_shared<std::expected<void, std::string>>(std::unexpected(std::string("the tray is busy")));
  if (!run_on_main([this, result] { *result = tray_->ensure(); }, MAIN_THREAD_WAIT)) {
    return std::unexpected(std::string("the tray is busy"));
  }
  return *result;
}

bool Shell::tray_exists() const {
  return tray_->exists();
}

// The tray's host went away: a hidden window could not be brought back, so it comes back now.
void Shell::on_tray_lost() {
  if (window_ && !gtk_widget_get_visible(window_)) show_main_window();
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

void Shell::restart(const std::filesystem::path& program) {
  {
    std::lock_guard lock(restart_mutex_);
    restart_program_ = program;
  }
  app::exit_application(*handle_);
  for (;;) pause();
}

std::optional<std::filesystem::path> Shell::restart_program() const {
  std::lock_guard lock(restart_mutex_);
  return restart_program_;
}

}  // namespace zaltrin::shell
