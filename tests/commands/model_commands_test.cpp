#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "support/fake_app.h"

namespace zaltrin::commands {
namespace {

using test::FakeApp;

CommandResult run(FakeApp& app, std::string_view name, const util::Json& args = util::Json::object()) {
  std::optional<CommandResult> answer;
  dispatch_command(app, name, args, [&](CommandResult result) { answer = std::move(result); });
  return answer.value_or(std::unexpected("no answer"));
}

// The commands that need a poisoned lock answer the lock text; the cancel commands ignore it.
TEST(ModelCommandLocks, APoisonedLockFailsOnlyTheCommandsThatNeedIt) {
  FakeApp app;
  app.run_setup();
  const util::Json turbo = {{"id", "turbo"}};
  app.state().db.poison_for_test();
  for (auto [name, args] : std::vector<std::pair<const char*, util::Json>>{
           {"selected_model", {}}, {"select_model", turbo}, {"llm_info", {}}}) {
    EXPECT_EQ(run(app, name, args.is_null() ? util::Json::object() : args).error(), util::POISONED_LOCK)
        << name;
  }
  EXPECT_TRUE(run(app, "list_models").has_value());  // no lock needed

  app.state().downloads.poison_for_test();
  for (auto [name, args] :
       std::vector<std::pair<const char*, util::Json>>{{"download_model", turbo},
                                                       {"download_transcribe_model", {{"id", "gigaam-ctc"}}},
                                                       {"download_llm", turbo},
                                                       {"download_gigaam", {}}}) {
    EXPECT_EQ(run(app, name, args.is_null() ? util::Json::object() : args).error(), util::POISONED_LOCK)
        << name;
  }
  for (auto [name, args] :
       std::vector<std::pair<const char*, util::Json>>{{"cancel_model_download", turbo},
                                                       {"cancel_transcribe_download", turbo},
                                                       {"cancel_llm_download", turbo},
                                                       {"cancel_gigaam_download", {}}}) {
    EXPECT_EQ(*run(app, name, args.is_null() ? util::Json::object() : args), nullptr) << name;
  }
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace zaltrin::commands
