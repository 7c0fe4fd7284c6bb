#pragma once
// What a command body answers: its JSON value, or its one error text; and the part of a command that
// waits on a user's folder or recording, which runs off the command thread.
#include <expected>
#include <functional>
#include <string>
#include <variant>

#include "util/json_reader.h"

namespace zaltrin::core {

using CommandResult = std::expected<util::Json, std::string>;

// The part of a command that touches a user's folder or recording (a look, a listing, a read or a write
// under a path that may lie on a share whose server went away, where a call can wait forever). It runs
// on the lane of what it waits on (Executors::start_folder_work), never on the command thread.
struct FolderWork {
  // What it waits on, a path: the works of one lane run one after another, in the order given.
  std::string lane;
  // Set only for a work that changes nothing a later call could see: a work with the same lane and the
  // same text that is still waiting or running answers this call too, and no further work starts.
  std::string same_as;
  std::function<CommandResult()> run;
};

// A command's answer from the database and memory, or the work on a folder that gives it.
using Staged = std::variant<CommandResult, FolderWork>;

// The answer, with the folder's part run on the calling thread (tests, and callers that may wait).
inline CommandResult answer_here(Staged staged) {
  if (auto* work = std::get_if<FolderWork>(&staged)) return work->run();
  return std::get<CommandResult>(std::move(staged));
}

}  // namespace zaltrin::core
