#pragma once
// What a command body answers: its JSON value, or its one error text; and the part of a command that
// waits on a user's folders or recordings, which runs off the command thread.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "util/json_reader.h"

namespace zaltrin::core {

using CommandResult = std::expected<util::Json, std::string>;

// The part of a command that touches a user's folder or recording (a look, a listing, a read or a write
// under a path that may lie on a share whose server went away, where a call can wait forever). It runs
// on the lane of what it waits on (Executors::start_folder_work, core/folder_lanes.h), never on the
// command thread. A command's work answers JSON (FolderWork); a look that the back end makes for itself
// may answer a value of its own type T (FolderLanes::look_within).
template <class T>
struct LaneWork {
  // What it waits on; its lane is this path's mount's or its own (core/folder_lanes.h).
  std::string path;
  // Set only for a work that changes nothing a later call could see: a work on the same path with the
  // same text (and the same type of value) that is still waiting or running answers this call too, and
  // no further work starts.
  std::string same_as;
  std::function<std::expected<T, std::string>()> run;
  // A read of a whole recording (a waveform), which takes long on a slow share: it waits on a lane of its
  // own beside the lane of the other calls on the same share or file, so that a short call there never
  // waits behind it.
  bool long_read = false;
};
using FolderWork = LaneWork<util::Json>;

// Looks at several paths, each on its own lane (one FolderWork each), answered together: the list of
// their values in order, where a look that fails, or has not answered within `bound`, gives `missing`
// (a value). A look still waiting from an earlier call that found it past its bound gives `missing` at
// once. With `one`, a single look (or a write) answered alone: its answer, or `missing`, which may be an
// error; a look that fails gives its error.
struct FolderLooks {
  std::vector<FolderWork> looks;
  std::chrono::milliseconds bound{0};
  CommandResult missing;
  bool one = false;
};

// A command's answer from the database and memory, or the work on folders that gives it.
using Staged = std::variant<CommandResult, FolderWork, FolderLooks>;

// The answer, with the folders' part run on the calling thread (tests, and callers that may wait): the
// looks one after another, without a bound.
inline CommandResult answer_here(Staged staged) {
  if (auto* work = std::get_if<FolderWork>(&staged)) return work->run();
  if (auto* looks = std::get_if<FolderLooks>(&staged)) {
    if (looks->one) return looks->looks.at(0).run();
    util::Json values = util::Json::array();
    for (const FolderWork& look : looks->looks) {
      CommandResult value = look.run();
      values.push_back(value ? std::move(*value) : looks->missing.value_or(nullptr));
    }
    return values;
  }
  return std::get<CommandResult>(std::move(staged));
}

}  // namespace zaltrin::core
