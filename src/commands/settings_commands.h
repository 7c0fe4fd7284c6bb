#pragma once
// The settings commands.
#include "commands/call.h"

namespace zaltrin::commands {

// The settings record as the front end reads it.
[[nodiscard]] CommandResult get_settings(const Call& call);

}  // namespace zaltrin::commands
