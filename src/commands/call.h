#pragma once
// One command call as the bodies see it: the application, the command's name and its arguments,
// with typed readers that produce the dispatcher's argument errors.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/dispatcher.h"
#include "core/app_handle.h"
#include "util/try.h"

namespace zaltrin::commands {

class Call {
 public:
  Call(core::AppHandle& app, std::string_view name, const util::Json& args)
      : app_(app), name_(name), args_(args) {}

  core::AppHandle& app() const { return app_; }
  std::string_view name() const { return name_; }

  // The managed state; an error text when the setup hook has not installed it.
  [[nodiscard]] std::expected<core::AppState*, std::string> state() const;

  [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(
      std::string_view key) const;
  [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  // A file, folder or address, and lists of them: texts without a NUL character (util::json_to_path).
  [[nodiscard]] std::expected<std::string, std::string> path(std::string_view key) const;
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> path_list(std::string_view key) const;
  [[nodiscard]] std::expected<uint64_t, std::string> non_negative(std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<uint32_t>, std::string> optional_u32(std::string_view key) const;
  // The raw value of a required key, null included (for records read by their own readers).
  [[nodiscard]] std::expected<const util::Json*, std::string> value(std::string_view key) const;
  // A required key read by a converter (a JSON value to a util::JsonResult); the converter's error
  // becomes the argument error of the key.
  template <class Convert>
  [[nodiscard]] auto record(std::string_view key, Convert convert) const
      -> std::expected<typename std::invoke_result_t<Convert, const util::Json&>::value_type, std::string> {
    auto found = value(key);
    if (!found) return std::unexpected(found.error());
    auto converted = convert(**found);
    if (!converted) return std::unexpected(invalid_args(key, converted.error()));
    return std::move(*converted);
  }

  // "invalid args `key` for command `name`: reason"
  std::string invalid_args(std::string_view key, std::string_view reason) const;

 private:
  const util::Json* find(std::string_view key) const;
  core::AppHandle& app_;
  std::string_view name_;
  const util::Json& args_;
};

}  // namespace zaltrin::commands
