/*
 * Checks a call's arguments against the list in its command's table entry, and picks the path a
 * refusal may log. The check runs the same readers the command bodies use and throws the values
 * away, so a body can read its listed arguments again without testing them.
 */
#include "commands/command_args.h"

#include <fmt/format.h>

namespace zaltrin::commands {

std::optional<ArgumentError> check_args(const ArgSpecs& args, const Call& call) {
  for (const ArgSpec& arg : args) {
    if (arg.key.empty()) break;
    std::optional<ArgumentError> error;
    // Generic because the readers return different result types; only the error is kept.
    auto keep = [&](const auto& result) {
      if (!result) error = result.error();
    };
    switch (arg.kind) {
      case Arg::Text:
        keep(call.text(arg.key));
        break;
      case Arg::OptionalText:
        keep(call.optional_text(arg.key));
        break;
      case Arg::Boolean:
        keep(call.boolean(arg.key));
        break;
      case Arg::OptionalBoolean:
        keep(call.optional_boolean(arg.key));
        break;
      case Arg::TextList:
        keep(call.text_list(arg.key));
        break;
      case Arg::Path:
      // An address is read exactly like a path; its separate kind matters in logged_path, which
      // skips it.
      case Arg::Address:
        keep(call.path(arg.key));
        break;
      case Arg::PathList:
        keep(call.path_list(arg.key));
        break;
      case Arg::NonNegative:
        keep(call.non_negative(arg.key));
        break;
      case Arg::OptionalU32:
        keep(call.optional_u32(arg.key));
        break;
      case Arg::Record:
        error = arg.check_record(call);
        break;
    }
    if (error) return error;
  }
  return std::nullopt;
}

std::string logged_path(const ArgSpecs& args, const util::Json& call_args) {
  if (!call_args.is_object()) return "";
  for (const ArgSpec& arg : args) {
    if (arg.kind != Arg::Path && arg.kind != Arg::PathList) continue;
    const auto found = call_args.find(arg.key);
    // The first path argument decides alone: if it is absent or malformed, later ones are not
    // tried.
    if (found == call_args.end()) return "";
    if (arg.kind == Arg::Path) return found->is_string() ? found->get<std::string>() : "";
    if (!found->is_array() || found->empty() || !found->front().is_string()) return "";
    const std::string first = found->front().get<std::string>();
    if (found->size() == 1) return first;
    // Three paths starting with /a give "/a and 2 more".
    return fmt::format("{} and {} more", first, found->size() - 1);
  }
  return "";
}

}  // namespace zaltrin::commands
