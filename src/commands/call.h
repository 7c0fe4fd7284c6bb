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

// An argument that could not be read. The answer's text gives the reader's reason, which may quote the
// value the call gave (the front end shows it to the user who typed it); the log's text is built from the
// key and what was expected alone, so no value of the call reaches the log file.
struct ArgumentError {
  std::string command;
  std::string key;
  std::string expected;  // what the argument must be ("a boolean"); empty when the key is missing
  std::string reason;    // the reader's description of the mismatch, or of the missing key

  // "invalid args `key` for command `name`: reason"
  [[nodiscard]] std::string answer() const;
  // The same without the reason's value: "invalid args `key` for command `name`: expected a boolean".
  [[nodiscard]] std::string log_text() const;
};

template <class T>
using ArgResult = std::expected<T, ArgumentError>;

class Call {
 public:
  Call(core::AppHandle& app, std::string_view name, const util::Json& args)
      : app_(app), name_(name), args_(args) {}

  core::AppHandle& app() const { return app_; }
  std::string_view name() const { return name_; }
  // The arguments as the call gave them.
  const util::Json& args() const { return args_; }

  // The managed state; an error text when the setup hook has not installed it.
  [[nodiscard]] std::expected<core::AppState*, std::string> state() const;

  [[nodiscard]] ArgResult<std::string> text(std::string_view key) const;
  [[nodiscard]] ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
  [[nodiscard]] ArgResult<bool> boolean(std::string_view key) const;
  [[nodiscard]] ArgResult<std::optional<bool>> optional_boolean(std::string_view key) const;
  [[nodiscard]] ArgResult<std::vector<std::string>> text_list(std::string_view key) const;
  // A file, folder or address, and lists of them: texts without a NUL character (util::json_to_path).
  [[nodiscard]] ArgResult<std::string> path(std::string_view key) const;
  [[nodiscard]] ArgResult<std::vector<std::string>> path_list(std::string_view key) const;
  [[nodiscard]] ArgResult<uint64_t> non_negative(std::string_view key) const;
  [[nodiscard]] ArgResult<std::optional<uint32_t>> optional_u32(std::string_view key) const;
  // A required key read by a record's own reader (a JSON value to a util::JsonResult); `expected` names
  // the record ("struct Settings") for the log, which never carries the reader's text.
  template <class Convert>
  [[nodiscard]] auto record(std::string_view key, std::string_view expected, Convert convert) const
      -> ArgResult<typename std::invoke_result_t<Convert, const util::Json&>::value_type> {
    return convert_required(key, expected, convert);
  }

 private:
  const util::Json* find(std::string_view key) const;
  ArgumentError missing(std::string_view key) const;
  ArgumentError mismatch(std::string_view key, std::string_view expected, std::string reason) const;

  // The value of a required key (a missing one is an error), converted.
  template <class Convert>
  auto convert_required(std::string_view key, std::string_view expected, Convert convert) const
      -> ArgResult<typename std::invoke_result_t<Convert, const util::Json&>::value_type> {
    const util::Json* found = find(key);
    if (found == nullptr) return std::unexpected(missing(key));
    auto converted = convert(*found);
    if (!converted) return std::unexpected(mismatch(key, expected, std::move(converted).error()));
    return std::move(*converted);
  }
  // The value of an optional key: absent and null are none.
  template <class Convert>
  auto convert_optional(std::string_view key, std::string_view expected, Convert convert) const
      -> ArgResult<std::optional<typename std::invoke_result_t<Convert, const util::Json&>::value_type>> {
    using Value = typename std::invoke_result_t<Convert, const util::Json&>::value_type;
    const util::Json* found = find(key);
    if (found == nullptr || found->is_null()) return std::optional<Value>{};
    auto converted = convert(*found);
    if (!converted) return std::unexpected(mismatch(key, expected, std::move(converted).error()));
    return std::optional<Value>(std::move(*converted));
  }

  core::AppHandle& app_;
  std::string_view name_;
  const util::Json& args_;
};

}  // namespace zaltrin::commands
