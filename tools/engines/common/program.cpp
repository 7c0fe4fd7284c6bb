/*
 * Keeps a parse error or the body's outcome in one std::expected, so both leave through the same
 * message and exit code; "--help" ends the run before the body can ask for its required options.
 */
#include "common/program.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>

namespace zaltrin::engines {

int run_program(std::span<char* const> args, std::span<const KnownOption> known, bool equals_form,
                std::string_view usage, const ProgramBody& body) {
  auto options = Options::parse(args, known, equals_form);
  if (options && options->has("--help")) {
    fmt::print("{}\n", usage);
    return 0;
  }
  std::expected<void, std::string> done;
  if (!options) {
    done = std::unexpected(fmt::format("{}\n{}", options.error(), usage));
  } else {
    try {
      done = body(*options);
    } catch (const std::exception& e) {
      done = std::unexpected(std::string(e.what()));
    } catch (...) {
      done = std::unexpected("unknown failure inside the engine library");
    }
  }
  // Results already printed go out ahead of the error message, which keeps their order when both
  // streams share a destination.
  std::fflush(stdout);
  if (!done) {
    fmt::print(stderr, "{}\n", done.error());
    return 1;
  }
  return 0;
}

}  // namespace zaltrin::engines
