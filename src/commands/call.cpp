/*
 * Turns the JSON arguments of a command call into typed values, or into an error that has one text
 * for the caller and another for the log. The public readers pair a converter with a phrase for
 * what was expected and hand both to the shared required or optional path in the header. That path
 * looks the key up, converts the value and wraps a failure with the command and key.
 */
#include "commands/call.h"

#include <fmt/format.h>

#include "util/try.h"

namespace zaltrin::commands {

namespace {

// What each reader expects, as the log names it.
constexpr std::string_view STRING = "a string";
constexpr std::string_view OPTIONAL_STRING = "a string or null";
constexpr std::string_view BOOLEAN = "a boolean";
constexpr std::string_view OPTIONAL_BOOLEAN = "a boolean or null";
constexpr std::string_view STRINGS = "a sequence of strings";
constexpr std::string_view PATH = "a string without a NUL character";
constexpr std::string_view PATHS = "a sequence of strings without a NUL character";
constexpr std::string_view NON_NEGATIVE = "a non-negative integer";
constexpr std::string_view OPTIONAL_U32 = "a non-negative 32-bit integer or null";

// A JSON array whose elements each read through convert.
template <class Convert>
util::JsonResult<std::vector<std::string>> list_of(const util::Json& value, Convert convert) {
  // Tested before the loop, because iterating a JSON object would otherwise go through its values
  // as if they were a list.
  if (!value.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", util::json_type_name(value)));
  }
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const auto& item : value) {
    // One bad element refuses the whole list, so no partial list is returned; an empty array gives
    // an empty list.
    ZTRY(text, convert(item));
    list.push_back(std::move(text));
  }
  return list;
}

util::JsonResult<std::vector<std::string>> strings(const util::Json& value) {
  return list_of(value, util::json_to_string);
}

util::JsonResult<std::vector<std::string>> paths(const util::Json& value) {
  return list_of(value, util::json_to_path);
}

}  // namespace

std::string ArgumentError::answer() const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string ArgumentError::log_text() const {
  // A missing key's reason names only the command and the key.
  if (expected.empty()) return answer();
  // For key `recursive` of `folder_audio_files` given a text, this ends in "expected a boolean"
  // and leaves the text itself out.
  return fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected);
}

std::expected<core::AppState*, std::string> Call::state() const {
  // try_state gives null until the state is installed, which becomes an error text here instead of
  // a null pointer for the caller.
  if (auto* state = app_.try_state()) return state;
  return std::unexpected(fmt::format("state not managed for command `{}`", name_));
}

const util::Json* Call::find(std::string_view key) const {
  // Arguments that are not an object count as having no keys: required readers report a missing
  // key and optional ones answer none. The pointer returned below points into args_ and lives no
  // longer than it.
  if (!args_.is_object()) return nullptr;
  auto found = args_.find(key);
  return found == args_.end() ? nullptr : &*found;
}

ArgumentError Call::missing(std::string_view key) const {
  // The empty third field marks a missing key, and log_text branches on it.
  return {std::string(name_), std::string(key), "",
          fmt::format("command {} missing required key {}", name_, key)};
}

ArgumentError Call::mismatch(std::string_view key, std::string_view expected, std::string reason) const {
  return {std::string(name_), std::string(key), std::string(expected), std::move(reason)};
}

ArgResult<std::string> Call::text(std::string_view key) const {
  return convert_required(key, STRING, util::json_to_string);
}

ArgResult<bool> Call::boolean(std::string_view key) const {
  return convert_required(key, BOOLEAN, util::json_to_bool);
}

ArgResult<uint64_t> Call::non_negative(std::string_view key) const {
  return convert_required(key, NON_NEGATIVE, util::json_to_u64);
}

ArgResult<std::vector<std::string>> Call::text_list(std::string_view key) const {
  return convert_required(key, STRINGS, strings);
}

ArgResult<std::string> Call::path(std::string_view key) const {
  return convert_required(key, PATH, util::json_to_path);
}

ArgResult<std::vector<std::string>> Call::path_list(std::string_view key) const {
  return convert_required(key, PATHS, paths);
}

ArgResult<std::optional<std::string>> Call::optional_text(std::string_view key) const {
  // Absent and null both give none, but a value of the wrong type is still an error.
  return convert_optional(key, OPTIONAL_STRING, util::json_to_string);
}

ArgResult<std::optional<bool>> Call::optional_boolean(std::string_view key) const {
  return convert_optional(key, OPTIONAL_BOOLEAN, util::json_to_bool);
}

ArgResult<std::optional<uint32_t>> Call::optional_u32(std::string_view key) const {
  return convert_optional(key, OPTIONAL_U32, util::json_to_u32);
}

}  // namespace zaltrin::commands
