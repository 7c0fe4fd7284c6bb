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
