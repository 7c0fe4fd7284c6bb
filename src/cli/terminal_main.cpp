#include "cli/terminal_main.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "app/instance_lock.h"
#include "cli/launch_service.h"
#include "cli/verbs.h"
#include "cli/windowless_app.h"
#include "core/resources.h"
#include "platform/folders.h"

namespace zaltrin::cli {
namespace {

std::string new_token() {
  std::random_device random;
  return fmt::format("{}-{:08x}", ::getpid(), random());
}

// Ctrl+C of a launch that handed its command over: the instance stops it and ends the launch. The
// launch waits for the instance's answer in a main context of GLib's own, so the signal is taken here
// and told from a thread of its own.
int interrupt_pipe[2] = {-1, -1};

void on_interrupt_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(interrupt_pipe[1], &byte, 1);
}

void forward_interrupts(GApplication* application) {
  if (::pipe2(interrupt_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action = {};
  action.sa_handler = on_interrupt_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  std::thread([application] {
    const std::string token = g_getenv(TOKEN_VARIABLE);
    char byte = 0;
    while (::read(interrupt_pipe[0], &byte, 1) == 1)
      g_action_group_activate_action(G_ACTION_GROUP(application), STOP_ACTION,
                                     g_variant_new_string(token.c_str()));
  }).detach();
}

// What the instance prints for this launch, written as it comes: GLib's own printing would convert it
// to the locale's character set (question marks for a path's letters under the C locale).
void print_raw(const gchar* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}
void print_error_raw(const gchar* text) {
  std::fputs(text, stderr);
}

// Hands the command line to the running instance and answers its exit code.
int hand_over(GApplication* application, int argc, char** argv) {
  g_set_print_handler(print_raw);
  g_set_printerr_handler(print_error_raw);
  g_setenv(TOKEN_VARIABLE, new_token().c_str(), TRUE);
  g_setenv(STDERR_TTY_VARIABLE, ::isatty(STDERR_FILENO) == 1 ? "1" : "0", TRUE);
  forward_interrupts(application);
  return g_application_run(application, argc, argv);
}

// This process is the instance while the command runs.
struct Instance {
  WindowlessApp* app = nullptr;
  GMainLoop* loop = nullptr;
  std::atomic<bool> stop = false;
  int code = EXIT_DONE;
  std::vector<GApplicationCommandLine*> waiting_windows;  // launches of the window, held to the end
};

// A later launch: a terminal command runs here too; the window waits for the end and starts then.
int on_later_launch(GApplication*, GApplicationCommandLine* cmdline, gpointer p) {
  auto* instance = static_cast<Instance*>(p);
  if (serve_terminal_launch(*instance->app, cmdline))
    return g_application_command_line_get_exit_status(cmdline);
  g_application_command_line_printerr(cmdline, "%s",
                                      "Zaltrin is running a command in a terminal: the window opens when it "
                                      "ends.\n");
  instance->waiting_windows.push_back(G_APPLICATION_COMMAND_LINE(g_object_ref(cmdline)));
  return EXIT_WAIT_TURN;
}

gboolean on_interrupt(gpointer p) {
  static_cast<Instance*>(p)->stop = true;
  return G_SOURCE_CONTINUE;
}

gboolean quit_when_served(gpointer p) {
  auto* instance = static_cast<Instance*>(p);
  if (terminal_launches_running()) return G_SOURCE_CONTINUE;  // launches handed to us end first
  g_main_loop_quit(instance->loop);
  return G_SOURCE_REMOVE;
}

int run_here(GApplication* application, const Invocation& invocation, int argc, char** argv) {
  WindowlessApp app(core::default_resource_dir(), nullptr);
  // Another instance that the bus could not reach (one of them has no session bus) works on the data.
  auto lock = app::InstanceLock::take(app.app_data_dir());
  if (!lock) {
    std::fprintf(stderr, "zaltrin: %s%s\n", lock.error().c_str(),
                 lock.error() == app::DATA_FOLDER_IN_USE
                     ? ", and it cannot be reached on a session bus to take this command: run the command "
                       "when it has ended"
                     : "");
    return EXIT_SOME_FAILED;
  }
  app::SetupOptions options;
  options.args.assign(argv, argv + argc);
  options.sync_autostart = false;
  if (auto started = start_windowless(app, options); !started) {
    std::fprintf(stderr, "zaltrin: cannot start: %s\n", started.error().c_str());
    return EXIT_SOME_FAILED;
  }
  Instance instance;
  instance.app = &app;
  instance.loop = g_main_loop_new(nullptr, FALSE);
  if (application) g_signal_connect(application, "command-line", G_CALLBACK(on_later_launch), &instance);
  g_unix_signal_add(SIGINT, on_interrupt, &instance);
  std::thread([&] {
    ProcessTerminal terminal;
    instance.code = run_invocation(app, invocation, terminal, instance.stop);
    g_timeout_add(50, quit_when_served, &instance);
  }).detach();
  g_main_loop_run(instance.loop);
  // The windows that waited start once this process has let go of the database and of the name.
  end_windowless(app, instance.code, [&] {
    lock->release();
    for (GApplicationCommandLine* window : instance.waiting_windows) {
      g_application_command_line_set_exit_status(window, EXIT_WAIT_TURN);
      g_object_unref(window);
    }
    if (GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
  });
}

}  // namespace

int run_terminal_launch(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  auto parsed = parse_arguments(args);
  if (auto* printout = std::get_if<Printout>(&parsed)) {
    std::fputs(printout->text.c_str(), stdout);
    return EXIT_DONE;
  }
  if (auto* usage = std::get_if<UsageError>(&parsed)) {
    std::fputs(usage->text.c_str(), stderr);
    return EXIT_USAGE;
  }
  const auto flags =
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT);
  GApplication* application = g_application_new(platform::APP_IDENTIFIER, flags);
  add_stop_action(application);
  GError* error = nullptr;
  // Without a session bus nothing can be handed over: the command runs here.
  if (!g_application_register(application, nullptr, &error)) {
    g_clear_error(&error);
    g_clear_object(&application);
  }
  if (application && g_application_get_is_remote(application)) return hand_over(application, argc, argv);
  return run_here(application, std::get<Invocation>(parsed), argc, argv);
}

}  // namespace zaltrin::cli
