#include "shell/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/instance_lock.h"
#include "app/setup.h"
#include "app/window_and_tray.h"
#include "cli/launch_service.h"
#include "commands/dispatcher.h"
#include "shell/assets.h"
#include "shell/main_thread.h"
#include "util/log.h"
#include "util/os_error.h"

namespace zaltrin::shell {

namespace {

constexpr size_t CONTEXT_THREAD_STACK = 8388608;  // 8 MiB

void fatal_line(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

struct ContextJob {
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not run"));
};

void* context_thread(void* p) {
  pthread_setname_np(pthread_self(), "zaltrin-context");
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->result = app_context(embedded_assets());
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

// Creates the application context on a thread with an 8 MiB stack and waits for it.
AppContext create_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fatal_line("unable to create thread with 8MiB stack: " + util::os_error_text(rc));
    end_process(101);
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    fatal_line("the generated application context panicked during its creation: " + job.result.error());
    end_process(101);
  }
  return std::move(*job.result);
}

// WebKit opens a remote inspector at the address in these variables. Outside automation mode a value
// inherited from the environment is not ours to honour.
void forget_inherited_inspector() {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

// Replaces this process with program, given the arguments this one was started with. Returns only when
// the program cannot be started, and then ends the process.
[[noreturn]] void start_in_place(const std::filesystem::path& program, char** argv) {
  std::vector<char*> args;
  std::string name = program.string();
  args.push_back(name.data());
  for (char** arg = argv + 1; *arg != nullptr; ++arg) args.push_back(*arg);
  args.push_back(nullptr);
  util::logger("zaltrin_lib::updates").info("starting {}", name);
  try {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  } catch (...) {
  }
  std::fflush(nullptr);
  ::execv(name.c_str(), args.data());
  fatal_line(fmt::format("cannot start the updated program {}: {}", name, util::os_error_text(errno)));
  end_process(1);
}

}  // namespace

void handle_close_requested(core::AppHandle& app, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  event.prevent_close = app::handle_close_requested(app);
}

void end_process(int code) {
  try {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  } catch (...) {
  }
  std::fflush(nullptr);
  _exit(code);
}

int run_app(int argc, char** argv, TestCommandHandler test_commands, TestStartHook test_start) {
  mark_main_thread();
  bool automation = automation_requested(argc, argv);
  if (!automation) forget_inherited_inspector();

  // The shell's configuration, in registration order.
  ShellConfig config;
  config.updater = true;
  // Whatever the later launch asked for, also --minimized; its files go to the page (Shell).
  config.single_instance = [](core::AppHandle& app, const std::vector<std::string>&, const std::string&) {
    app.show_main_window();
  };
  config.logging = true;
  config.dialogs = true;
  config.command_handler = commands::submit_command;
  config.setup = [](core::AppHandle& app,
                    const app::SetupOptions& options) -> std::expected<app::SetupOutcome, std::string> {
    // Held for the life of the process (let go by an update's restart, which replaces it).
    static std::optional<app::InstanceLock> held;
    auto lock = app::InstanceLock::take(app.app_data_dir());
    if (!lock) return std::unexpected(lock.error());
    held = std::move(*lock);
    return app::setup(app, options);
  };
  config.window_events = handle_close_requested;
  config.test_commands = std::move(test_commands);
  config.test_start = std::move(test_start);

  AppContext context = create_context();

  auto shell = Shell::build(std::move(config), std::move(context), automation);
  if (!shell) {
    fatal_line("error while running the application: " + shell.error());
    end_process(101);
  }
  int code = (*shell)->run(argc, argv);
  // The instance was a terminal command, which has ended since: this launch starts the window now.
  if (code == cli::EXIT_WAIT_TURN) start_in_place("/proc/self/exe", argv);
  if (auto program = (*shell)->restart_program()) start_in_place(*program, argv);
  end_process(code);
}

}  // namespace zaltrin::shell
