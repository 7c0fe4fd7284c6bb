/*
 * Records what the application asks of its shell, so that a test can look at it afterwards. Events
 * arrive through emit from whichever thread raises them, are appended under one mutex and wake the
 * waiters, while the readers count or copy under the same mutex. Setup and command dispatch run
 * the application's real code against this handle.
 */
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <future>

#include "app/setup.h"
#include "commands/dispatcher.h"

namespace zaltrin::test {

void FakeApp::emit(std::string_view event, const util::Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
  // Wakes all waiters, since each may wait for another name or count.
  changed_.notify_all();
}

void FakeApp::allow_asset_file(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  asset_scope.push_back(file);
}

std::expected<void, std::string> FakeApp::write_clipboard(const std::string& text) {
  std::lock_guard lock(mutex_);
  clipboard = text;
  return {};
}

void FakeApp::restart(const std::filesystem::path& program) {
  std::lock_guard lock(mutex_);
  restarts.push_back(program);
}

std::vector<Event> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakeApp::event_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& event : events_) names.push_back(event.name);
  return names;
}

size_t FakeApp::count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& event : events_) n += event.name == name;
  return n;
}

void FakeApp::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool FakeApp::wait_for(std::string_view name, size_t wanted, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is looked at before the first sleep, so events that came before the call count
  // too, back to the last clear_events.
  return changed_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const auto& event : events_) n += event.name == name;
    return n >= wanted;
  });
}

void FakeApp::run_setup() {
  app::SetupOptions options;
  // With no threads started and autostart left alone, a test gets the setup without its background
  // work.
  options.start_threads = false;
  options.sync_autostart = false;
  auto outcome = app::setup(*this, options);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

core::CommandResult dispatch_and_wait(FakeApp& app, std::string_view name, const util::Json& args) {
  // Shared with the callback, so an answer that comes after the 20 s still finds a live promise.
  auto answer = std::make_shared<std::promise<core::CommandResult>>();
  auto answered = answer->get_future();
  if (!commands::dispatch_command(
          app, name, args, [answer](core::CommandResult result) { answer->set_value(std::move(result)); }))
    return std::unexpected("no answer");
  if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    return std::unexpected("no answer");
  return answered.get();
}

}  // namespace zaltrin::test
