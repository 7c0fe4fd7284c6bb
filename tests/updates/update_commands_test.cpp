#include <gtest/gtest.h>

#include <future>

#include "commands/dispatcher.h"
#include "support/fake_app.h"

namespace zaltrin::updates {
namespace {

// The commands run as tasks; a running queue refuses the installation before any request is made.
TEST(UpdateCommands, InstallIsATaskThatWaitsForTheQueue) {
  test::FakeApp app;
  app.run_setup();
  app.state().queue_running = true;
  std::promise<core::CommandResult> answer;
  ASSERT_TRUE(
      commands::dispatch_command(app, "install_update", util::Json::object(),
                                 [&](core::CommandResult result) { answer.set_value(std::move(result)); }));
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(future.get().error(), "busy");
  EXPECT_TRUE(app.restarts.empty());
}

}  // namespace
}  // namespace zaltrin::updates
