#pragma once
// The frame of every thin engine program: parse the options, run the body, report a failure.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/options.h"

namespace zaltrin::engines {

using ProgramBody = std::function<std::expected<void, std::string>(const Options&)>;

// Parses `args` (without the program name); "--help" prints `usage`. A failure, whether returned by the
// body or thrown through an engine library (ONNX Runtime reports a damaged model that way), is written to
// standard error and gives exit code 1.
[[nodiscard]] int run_program(std::span<char* const> args, std::span<const KnownOption> known,
                              bool equals_form, std::string_view usage, const ProgramBody& body);

}  // namespace zaltrin::engines
