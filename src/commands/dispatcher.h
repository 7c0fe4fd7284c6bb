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

// Routes one call. Answers false, without calling respond, when name is not a command (the caller then
// answers "Command <name> not found"). Otherwise answers the call through respond: before returning,
// or later for the commands that run elsewhere: add_paths on the one import thread (imports one after
// another, in arrival order), the four task commands on threads of their own.
// Ordinary commands run on the calling thread; the shell calls this from one command thread, in order.
bool dispatch_command(core::AppHandle& app, std::string_view name, const util::Json& args, Responder respond);

// Commands that only raise a stop flag (cancel_copy) and must reach a command that is still running:
// callers run them at once on the receiving thread instead of queueing them behind it.
bool runs_at_once(std::string_view name);

// The text the caller answers for a name that is not a command.
std::string command_not_found(std::string_view name);

// Every command name, sorted.
std::span<const std::string_view> command_names();

}  // namespace zaltrin::commands
