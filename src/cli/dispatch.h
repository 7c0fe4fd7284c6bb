#pragma once
// The terminal commands reach the back end as the page does: by the dispatcher's named commands.
#include <string>

#include "core/app_handle.h"
#include "core/command_result.h"

namespace zaltrin::cli {

// Submits one command and waits for its answer. Not on a thread the dispatcher runs commands on.
[[nodiscard]] core::CommandResult call_command(core::AppHandle& app, std::string name,
                                               util::Json args = util::Json::object());

}  // namespace zaltrin::cli
