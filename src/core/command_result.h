#pragma once
// What a command body answers: its JSON value, or its one error text.
#include <expected>
#include <string>

#include "util/json_reader.h"

namespace zaltrin::core {

using CommandResult = std::expected<util::Json, std::string>;

}  // namespace zaltrin::core
