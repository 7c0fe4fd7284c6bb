// TEMPORARY: stand-ins for the dispatcher and the setup hook until they exist in the core.
// Compiled only while src/commands/dispatcher.cpp or src/app/setup.cpp is missing.
#include <filesystem>

#include "app/setup.h"
#include "commands/dispatcher.h"

namespace zaltrin {

#ifdef ZALTRIN_STUB_DISPATCHER
namespace commands {
bool dispatch_command(app::AppHandle&, std::string_view, const util::Json&, Responder) { return false; }
std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }
std::span<const std::string_view> command_names() { return {}; }
}  // namespace commands
#endif

#ifdef ZALTRIN_STUB_SETUP
namespace app {
std::expected<SetupOutcome, std::string> setup(AppHandle& app, const SetupOptions&) {
  std::error_code ec;
  std::filesystem::create_directories(app.app_data_dir(), ec);
  if (ec) return std::unexpected(ec.message());
  return SetupOutcome{};
}
}  // namespace app
#endif

}  // namespace zaltrin
