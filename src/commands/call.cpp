#include "commands/call.h"
#include "util/try.h"

#include <fmt/format.h>

namespace zaltrin::commands {

namespace {

// A JSON array whose elements each read through convert.
template <class Convert>
std::expected<std::vector<std::string>, std::string> list_of(const util::Json& value, Convert convert) {
  if (!value.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", util::json_type_name(value)));
  }
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const auto& item : value) {
    ZTRY(text, convert(item));
    list.push_back(std::move(text));
  }
  return list;
}

}  // namespace

std::expected<core::AppState*, std::string> Call::state() const {
  if (auto* state = app_.try_state()) return state;
  return std::unexpected(fmt::format("state not managed for command `{}`", name_));
}

std::string Call::invalid_args(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, name_, reason);
}

const util::Json* Call::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto found = args_.find(key);
  return found == args_.end() ? nullptr : &*found;
}

std::expected<const util::Json*, std::string> Call::value(std::string_view key) const {
  const util::Json* found = find(key);
  if (found == nullptr) {
    return std::unexpected(invalid_args(key, fmt::format("command {} missing required key {}", name_, key)));
  }
  return found;
}

std::expected<std::string, std::string> Call::text(std::string_view key) const {
  return record(key, util::json_to_string);
}

std::expected<bool, std::string> Call::boolean(std::string_view key) const {
  return record(key, util::json_to_bool);
}

std::expected<uint64_t, std::string> Call::non_negative(std::string_view key) const {
  return record(key, util::json_to_u64);
}

std::expected<std::vector<std::string>, std::string> Call::text_list(std::string_view key) const {
  return record(key, [](const util::Json& value) { return list_of(value, util::json_to_string); });
}

std::expected<std::string, std::string> Call::path(std::string_view key) const {
  return record(key, util::json_to_path);
}

std::expected<std::vector<std::string>, std::string> Call::path_list(std::string_view key) const {
  return record(key, [](const util::Json& value) { return list_of(value, util::json_to_path); });
}

std::expected<std::optional<std::string>, std::string> Call::optional_text(std::string_view key) const {
  const util::Json* found = find(key);
  if (found == nullptr || found->is_null()) return std::optional<std::string>{};
  auto text = util::json_to_string(*found);
  if (!text) return std::unexpected(invalid_args(key, text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::optional<bool>, std::string> Call::optional_boolean(std::string_view key) const {
  const util::Json* found = find(key);
  if (found == nullptr || found->is_null()) return std::optional<bool>{};
  auto flag = util::json_to_bool(*found);
  if (!flag) return std::unexpected(invalid_args(key, flag.error()));
  return std::optional<bool>(*flag);
}

std::expected<std::optional<uint32_t>, std::string> Call::optional_u32(std::string_view key) const {
  const util::Json* found = find(key);
  if (found == nullptr || found->is_null()) return std::optional<uint32_t>{};
  auto number = util::json_to_u32(*found);
  if (!number) return std::unexpected(invalid_args(key, number.error()));
  return std::optional<uint32_t>(*number);
}

}  // namespace zaltrin::commands
