/*
 * Decides whether closing the window hides it or ends the application. The close button and the
 * tray's quit item share exit_application, which finishes prepare_exit before it asks the shell to
 * exit.
 */
#include "app/window_and_tray.h"

#include <algorithm>

#include "app/lifecycle.h"
#include "storage/settings/settings_store.h"
#include "util/log.h"

namespace zaltrin::app {

namespace {

bool close_to_tray(core::AppHandle& app) {
  core::AppState* state = app.try_state();
  if (state == nullptr) return false;
  // The guard ends with this function, so an exit path that follows does not run with this lock
  // held.
  auto db = state->db.lock();
  if (!db) return false;
  return storage::load_settings(**db, app.app_data_dir()).close_to_tray;
}

}  // namespace

bool handle_close_requested(core::AppHandle& app) {
  // The tray is asked first: without an icon the settings are not even read.
  if (app.tray_exists() && close_to_tray(app)) {
    app.hide_main_window();
    return true;
  }
  ZLOG_INFO("app", "window main closed: the queue stops and running engines end");
  exit_application(app);
  return false;
}

void on_tray_menu(core::AppHandle& app, std::string_view id) {
  if (id == TRAY_OPEN) {
    app.show_main_window();
  } else if (id == TRAY_QUIT) {
    exit_application(app);
  }
}

void exit_application(core::AppHandle& app) {
  prepare_exit(app);
  app.exit(0);
}

bool has_minimized_flag(std::span<const std::string> args) {
  return std::find(args.begin(), args.end(), "--minimized") != args.end();
}

}  // namespace zaltrin::app
