#pragma once
// The table of every command the front end may send, sorted by name: its arguments in the order they are
// read (commands/command_args.h), its body and where it runs. The one place that names every command;
// the dispatcher (commands/dispatcher.h) routes each call by it.
#include <span>
#include <string_view>

#include "commands/call.h"
#include "commands/command_args.h"
#include "core/command_result.h"

namespace zaltrin::commands {

using Body = CommandResult (*)(const Call&);
// A command that touches a user's folder or recording: its part on the database here, then the folder's
// part on the lane of what it waits on (core::FolderWork).
using StagedBody = core::Staged (*)(const Call&);

// Where a command runs (core/executors.h): most on the thread that dispatches it, which is the command
// thread; add_paths on the import thread; the task commands on threads of their own. The last two answer
// when they end, and so does the folder's part of a staged body.
enum class Runs { Here, OnImportThread, OnOwnThread };

struct Command {
  std::string_view name;
  ArgSpecs args{};
  Body body = nullptr;
  Runs runs = Runs::Here;
  StagedBody staged = nullptr;  // in place of body
};

// The command of that name; null when there is none.
const Command* find_command(std::string_view name);

// Every command, sorted by name.
std::span<const Command> all_commands();

}  // namespace zaltrin::commands
