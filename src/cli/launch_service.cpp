/*
 * Runs terminal commands that other launches hand to this instance and reports their exit codes
 * back. The main thread parses the launch, records it in served() and starts a detached worker,
 * which calls run_invocation with the launch's own streams. When the worker ends, it queues
 * release on the main loop to set the code and let the launch go. The stop action finds a command
 * by its token and raises its stop flag, the only signal sent to a running worker.
 */
#include "cli/launch_service.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "cli/arguments.h"
#include "cli/terminal.h"
#include "cli/verbs.h"
#include "util/log.h"

namespace zaltrin::cli {
namespace {

// The streams, folder and environment of a launch that handed its command over.
class LaunchTerminal final : public Terminal {
 public:
  // Takes no reference, so the command line must outlive this object; Served holds one for the
  // worker.
  explicit LaunchTerminal(GApplicationCommandLine* cmdline) : cmdline_(cmdline) {}

  void out(std::string_view text) override {
    // Passing the text through "%s" keeps any percent sign in it from being read as a format. The
    // copy supplies the terminating null that a string_view may lack.
    g_application_command_line_print(cmdline_, "%s", std::string(text).c_str());
  }
  void err(std::string_view text) override {
    g_application_command_line_printerr(cmdline_, "%s", std::string(text).c_str());
  }
  bool err_is_terminal() const override { return env(STDERR_TTY_VARIABLE) == "1"; }
  std::string cwd() const override {
    const gchar* dir = g_application_command_line_get_cwd(cmdline_);
    return dir ? dir : "";
  }
  // An unset variable and an empty one both give "".
  std::string env(std::string_view name) const override {
    const gchar* value = g_application_command_line_getenv(cmdline_, std::string(name).c_str());
    return value ? value : "";
  }

 private:
  GApplicationCommandLine* cmdline_;
};

// A terminal command running in this instance for a launch.
struct Served {
  GApplicationCommandLine* cmdline = nullptr;  // held until the command ends
  // Atomic because the main thread sets it while the worker may be reading it.
  std::atomic<bool> stop = false;
  // Written by the worker before it queues release, and read there on the main thread.
  int code = EXIT_DONE;
};

// The commands served now, by their launch's token (main thread only).
std::map<std::string, std::shared_ptr<Served>>& served() {
  // Allocated once and never destroyed, so it does not go away with the other statics at exit.
  static auto* map = new std::map<std::string, std::shared_ptr<Served>>();
  return *map;
}

// Ends the launch with the command's code: the reply to its call goes out when its command line is let
// go. Main thread.
gboolean release(gpointer p) {
  auto* entry = static_cast<std::pair<std::string, std::shared_ptr<Served>>*>(p);
  // The status must be set before the reference is dropped, since letting go sends the reply.
  g_application_command_line_set_exit_status(entry->second->cmdline, entry->second->code);
  g_object_unref(entry->second->cmdline);
  served().erase(entry->first);
  delete entry;
  // Removes the idle source after one run; a second run would use the deleted entry.
  return G_SOURCE_REMOVE;
}

void on_stop(GSimpleAction*, GVariant* parameter, gpointer) {
  const std::string token = g_variant_get_string(parameter, nullptr);
  // A token whose command has already ended is not found, and the request is ignored.
  if (auto found = served().find(token); found != served().end()) found->second->stop = true;
}

}  // namespace

std::vector<std::string> launch_arguments(GApplicationCommandLine* cmdline) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  // Copies the strings before the array that owns them is freed.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  return args;
}

void add_stop_action(GApplication* application) {
  GSimpleAction* action = g_simple_action_new(STOP_ACTION, G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_stop), nullptr);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
  // The action map holds its own reference, so the one from creation is given up.
  g_object_unref(action);
}

bool serve_terminal_launch(core::AppHandle& app, GApplicationCommandLine* cmdline) {
  const auto args = launch_arguments(cmdline);
  if (!is_terminal_launch(args)) return false;
  auto parsed = parse_arguments(args);
  // Usage errors and printouts are answered at once, without a thread or an entry in served().
  if (auto* usage = std::get_if<UsageError>(&parsed)) {
    g_application_command_line_printerr(cmdline, "%s", usage->text.c_str());
    g_application_command_line_set_exit_status(cmdline, EXIT_USAGE);
    return true;
  }
  if (auto* printout = std::get_if<Printout>(&parsed)) {
    g_application_command_line_print(cmdline, "%s", printout->text.c_str());
    return true;
  }
  auto served_now = std::make_shared<Served>();
  // This extra reference keeps the launch waiting after the function returns; release drops it.
  served_now->cmdline = G_APPLICATION_COMMAND_LINE(g_object_ref(cmdline));
  std::string token = LaunchTerminal(cmdline).env(TOKEN_VARIABLE);
  if (token.empty() || served().contains(token)) token = fmt::format("launch-{}", served().size() + 1);
  served()[token] = served_now;
  // The thread is detached and holds app by reference, so app must live until the command ends.
  // terminal_launches_running tells whether one is still going.
  std::thread([&app, invocation = std::get<Invocation>(std::move(parsed)), served_now, token] {
    LaunchTerminal terminal(served_now->cmdline);
    // An exception leaving the thread's function would terminate the whole process, so it becomes
    // a failure of this command alone.
    try {
      served_now->code = run_invocation(app, invocation, terminal, served_now->stop);
    } catch (const std::exception& error) {
      ZLOG_ERROR("cli", "a terminal command failed: {}", error.what());
      served_now->code = fail(terminal, EXIT_SOME_FAILED, error.what());
    }
    // Hands the ending to the main thread, the only one that touches served(). The pair carries
    // its own share of the state and is deleted by release.
    g_idle_add(release, new std::pair<std::string, std::shared_ptr<Served>>(token, served_now));
  }).detach();
  return true;
}

// Entries go away in release, so this stays true until the exit code has been passed on, slightly
// longer than the worker runs.
bool terminal_launches_running() {
  return !served().empty();
}

}  // namespace zaltrin::cli
