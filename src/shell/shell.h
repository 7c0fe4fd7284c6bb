#pragma once
// The desktop shell: one GtkApplication (single instance over D-Bus), one window "main" holding a
// WebKit web view that shows the embedded front end, the bridge between the page and the back end,
// native dialogs, file drops and the automation mode used by the end-to-end tests.
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/setup.h"
#include "commands/dispatcher.h"
#include "core/app_handle.h"
#include "shell/app_context.h"
#include "shell/asset_scope.h"
#include "shell/bridge.h"
#include "shell/lost_page.h"
#include "shell/page_delivery.h"
#include "shell/page_events.h"
#include "util/json_reader.h"

namespace zaltrin::shell {

class Shell;
class Dialogs;
class FileDrop;
class MediaServer;
class ShellAppHandle;
class Tray;

struct WindowEvent {
  enum class Kind { CloseRequested };
  Kind kind = Kind::CloseRequested;
  std::string window;          // the window's label
  bool prevent_close = false;  // set by the listener to keep the window open
};

// Runs or queues one call and answers it exactly once through the responder (commands::submit_command).
using CommandHandler =
    std::function<void(core::AppHandle&, std::string name, util::Json args, commands::Responder)>;
using SetupHook =
    std::function<std::expected<app::SetupOutcome, std::string>(core::AppHandle&, const app::SetupOptions&)>;
using SingleInstanceCallback =
    std::function<void(core::AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
using WindowEventListener = std::function<void(core::AppHandle&, WindowEvent&)>;
// The end-to-end tests' own commands ("__test_" names): answers false for a name it does not know. Only
// the test build of the program (zaltrin-e2e) has them; they are consulted in automation mode only.
using TestCommandHandler =
    std::function<bool(Shell&, int64_t id, const std::string& name, const util::Json& args)>;
// Work of the end-to-end tests' build once the setup hook has run, before the page loads (automation
// mode only).
using TestStartHook = std::function<void(Shell&)>;

// What start-up registers with the shell, in this order.
struct ShellConfig {
  bool updater = false;                    // the updater's slot; its key comes from the context
  SingleInstanceCallback single_instance;  // a later launch hands over to the running one
  bool logging = false;                    // Zaltrin.log in the log folder, and standard output
  bool dialogs = false;                    // native open/confirm/message dialogs for the page
  CommandHandler command_handler;
  SetupHook setup;
  WindowEventListener window_events;
  TestCommandHandler test_commands;
  TestStartHook test_start;
};

// True when `--automation` is among the arguments (the end-to-end tests ask WebKitWebDriver to pass
// it). Nothing in the environment turns it on.
bool automation_requested(int argc, char** argv);

class Shell {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<Shell>, std::string> build(ShellConfig config,
                                                                                AppContext context,
                                                                                bool automation);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop until the application exits; returns the exit code.
  int run(int argc, char** argv);

  core::AppHandle& handle();
  const AppContext& context() const { return context_; }
  bool automation() const { return automation_; }

  // Callable from any thread.
  void emit(std::string_view event, const util::Json& payload);
  void allow_asset_file(const std::filesystem::path& file) { scope_.allow(file); }
  [[nodiscard]] std::expected<void, std::string> write_clipboard(const std::string& text);
  void show_main_window();
  void hide_main_window();
  [[nodiscard]] std::expected<void, std::string> ensure_tray();
  bool tray_exists() const;
  void exit(int code);
  // The exit path, then the event loop ends and run_app starts program in place of this process. Never
  // returns: the calling task thread waits for the process to be replaced.
  [[noreturn]] void restart(const std::filesystem::path& program);
  // The program that restart asked for, once the event loop has ended; none for a plain exit.
  std::optional<std::filesystem::path> restart_program() const;

  // For the test commands: the dialogs, and the answer to call `id` (at once, or through a responder
  // that any thread may call once).
  Dialogs& dialogs() { return *dialogs_; }
  void reply(int64_t id, const std::expected<util::Json, std::string>& result);
  commands::Responder responder_for(int64_t id);

 private:
  Shell(ShellConfig config, AppContext context, bool automation);

  static void on_startup(GApplication* app, gpointer self);
  static int on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static gboolean on_delete_event(GtkWidget* window, GdkEvent* event, gpointer self);
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                gpointer self);
  static void on_page_ready(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void on_page_language(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                               gpointer self);

  bool close_allowed();
  bool start_primary(const std::vector<std::string>& args);
  void create_window();
  void close_web_view();
  static bool web_helpers_running();
  void allow_asset_media_protocol();
  WebKitWebContext* make_web_context();
  WebKitUserContentManager* make_bridge_content();
  WebKitWebView* make_view(WebKitUserContentManager* content);
  void refuse_foreign_pages();
  GtkWidget* make_main_window();
  void attach_file_drop();
  void handle_invoke(int64_t id, std::string name, util::Json args);
  void evaluate(const std::string& script);
  void deliver(BridgeReply reply);
  void call_piece(const AnswerPiece& piece, std::function<void()> taken);
  void on_tray_lost();

  ShellConfig config_;
  AppContext context_;
  bool automation_;
  AssetScope scope_;
  std::unique_ptr<ShellAppHandle> handle_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<FileDrop> file_drop_;
  std::unique_ptr<MediaServer> media_server_;
  std::unique_ptr<Tray> tray_;

  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool started_ = false;
  int exit_code_ = 0;
  mutable std::mutex restart_mutex_;
  std::optional<std::filesystem::path> restart_program_;
  // Counts page loads; an answer to a call of an earlier page is dropped. Main thread only.
  uint64_t page_generation_ = 0;
  // A page lost with its web process loads again (the window's content: the view under its notice).
  std::unique_ptr<LostPage> lost_page_;
  // Answers and events on their way into the page, in order. Main thread only.
  PageDelivery delivery_{
      [this](const std::string& script) { evaluate(script); },
      [this](const AnswerPiece& piece, std::function<void()> taken) { call_piece(piece, std::move(taken)); }};
  // Events wait here while the page cannot take them. Main thread only.
  PageEvents page_events_{[this](const std::string& script) { delivery_.script(script); }};
};

}  // namespace zaltrin::shell
