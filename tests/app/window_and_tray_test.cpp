/*
 * Runs close requests, tray menu choices, the minimized switch and setup against a FakeApp, whose
 * fields stand for what the desktop would show. A case sets the tray, the stored setting and the
 * queue flag, calls one function, then reads back how often the window was hidden or shown, the
 * exit code and the queue flags. The app's setup has to run before the settings are touched or a
 * menu id is handled.
 */
#include <gtest/gtest.h>

#include "app/setup.h"
#include "app/window_and_tray.h"
#include "storage/settings/settings_store.h"
#include "support/fake_app.h"

namespace zaltrin::app {
namespace {

using test::FakeApp;

// Loads the stored settings and changes one field, so the others are saved back as they were read.
// The database lock is held until the function returns.
void set_close_to_tray(FakeApp& app, bool on) {
  auto db = app.state().db.lock();
  auto settings = storage::load_settings(**db, app.app_data_dir());
  settings.close_to_tray = on;
  ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
}

struct CloseCase {
  const char* name;
  bool tray;
  bool close_to_tray;
  bool poisoned;
  bool hides;
};

TEST(WindowClose, HidesOnlyWithATrayAndTheSettingOnElseExits) {
  const CloseCase cases[] = {
      {"tray and setting on", true, true, false, true},
      {"setting on, no tray", false, true, false, false},
      {"tray, setting off", true, false, false, false},
      {"tray, setting on, poisoned lock", true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    app.run_setup();
    set_close_to_tray(app, c.close_to_tray);
    app.tray = c.tray;
    app.state().queue_running = true;
    // Poisoning comes after the setting is saved, because saving takes the same lock. The setting
    // is then on but cannot be read, and the close has to exit.
    if (c.poisoned) app.state().db.poison_for_test();

    EXPECT_EQ(handle_close_requested(app), c.hides);
    EXPECT_EQ(app.hidden, c.hides ? 1 : 0);
    // An exit code of -1 means that no exit was requested; a real quit leaves 0 here.
    EXPECT_EQ(app.exit_code, c.hides ? -1 : 0);
    EXPECT_EQ(app.state().queue_running.load(), c.hides);
    EXPECT_EQ(app.state().stop_requested.load(), !c.hides);
  }
}

TEST(WindowClose, TrayMenuOpensQuitsAndIgnoresOtherIds) {
  FakeApp app;
  app.run_setup();
  on_tray_menu(app, "other");
  EXPECT_EQ(app.shown, 0);
  EXPECT_EQ(app.exit_code, -1);
  on_tray_menu(app, TRAY_OPEN);
  EXPECT_EQ(app.shown, 1);
  EXPECT_EQ(app.exit_code, -1);
  app.state().queue_running = true;
  on_tray_menu(app, TRAY_QUIT);
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_FALSE(app.state().queue_running);
  EXPECT_TRUE(app.state().stop_requested);
}

TEST(WindowClose, OnlyTheExactSwitchCounts) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"zaltrin"}, false},
      {{"zaltrin", "--minimized"}, true},
      {{"--minimized"}, true},  // the program path counts too
      {{"zaltrin", "--Minimized"}, false},
      {{"zaltrin", "--minimized=1"}, false},
      {{"zaltrin", " --minimized"}, false},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(has_minimized_flag(args), expected) << args.back();
  }
}

TEST(WindowClose, SetupCreatesTheTrayAndStartsHiddenOnlyWithIt) {
  for (bool tray : {false, true}) {
    FakeApp app;
    app.tray = tray;
    SetupOptions options;
    options.start_threads = false;
    options.sync_autostart = false;
    options.args = {"zaltrin", "--minimized"};
    auto outcome = setup(app, options);
    ASSERT_TRUE(outcome.has_value());
    // The tray is requested once in both rounds, so with no tray the attempt is still made and the
    // window starts visible despite the switch.
    EXPECT_EQ(app.tray_requests, 1);
    EXPECT_EQ(outcome->start_hidden, tray);
  }
}

}  // namespace
}  // namespace zaltrin::app
