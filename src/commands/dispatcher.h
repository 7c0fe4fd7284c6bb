#pragma once
// The one route from the front end to the back end: named commands with JSON arguments.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/command_result.h"
#include "util/json_reader.h"

namespace zaltrin::commands {

// A body's value, or its one error text.
using CommandResult = core::CommandResult;
// Answers one call, exactly once, from any thread.
using Responder = std::function<void(CommandResult)>;

// The answer of a call that arrives once the command and import threads have ended (Executors::finish).
inline constexpr std::string_view COMMANDS_CLOSED = "the application is closing";

// Runs one call of the front end where it belongs and answers it exactly once through respond: cancel_copy
// at once on the calling thread (it must reach a command that is still running), every other command
// through AppState::executors — ordinary ones one after another on the command thread, in arrival order,
// add_paths on the import thread, the four task commands on threads of their own. A name that is not a
// command is answered with command_not_found. Every answer passes through here, and each refusal is
// written to the log (commands/refusal_log.h). The window and the headless driver call this.
void submit_command(core::AppHandle& app, std::string name, util::Json args, Responder respond);

// Routes one call on the calling thread. Answers false, without calling respond, when name is not a
// command. Otherwise answers the call through respond: before returning, or later for the commands that
// run elsewhere (add_paths posted to the import thread, the task commands on threads of their own).
bool dispatch_command(core::AppHandle& app, std::string_view name, const util::Json& args, Responder respond);

class RefusalLog;
// The log of the application's refusals, which submit_command feeds (commands/refusal_log.h); the exit
// path (app::prepare_exit) writes what it still holds.
RefusalLog& refusal_log();

// The text the caller answers for a name that is not a command.
std::string command_not_found(std::string_view name);

// Every command name, sorted.
std::span<const std::string_view> command_names();

}  // namespace zaltrin::commands
