#include "shell/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "app/lifecycle.h"
#include "app/setup.h"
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

}  // namespace

void handle_close_requested(core::AppHandle& app, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  app::prepare_exit(app);
  app.exit(0);
}

void end_process(int code) {
  try {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  } catch (...) {
  }
  std::fflush(nullptr);
  _exit(code);
}

int run_app(int argc, char** argv) {
  mark_main_thread();
  bool automation = automation_requested(argc, argv);

  // The shell's configuration, in registration order.
  ShellConfig config;
  config.updater = true;
  config.single_instance = [](core::AppHandle& app, const std::vector<std::string>&, const std::string&) {
    app.show_main_window();  // whatever the second launch asked for, also --minimized
  };
  config.logging = true;
  config.dialogs = true;
  config.command_handler = [](core::AppHandle& app, std::string_view name, const util::Json& args,
                              commands::Responder respond) {
    return commands::dispatch_command(app, name, args, std::move(respond));
  };
  config.setup = [](core::AppHandle& app, const app::SetupOptions& options) {
    return app::setup(app, options);
  };
  config.window_events = handle_close_requested;

  AppContext context = create_context();

  auto shell = Shell::build(std::move(config), std::move(context), automation);
  if (!shell) {
    fatal_line("error while running the application: " + shell.error());
    end_process(101);
  }
  int code = (*shell)->run(argc, argv);
  end_process(code);
}

}  // namespace zaltrin::shell
