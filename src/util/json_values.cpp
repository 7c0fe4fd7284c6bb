// Typed access to parsed JSON values: each conversion names what it found when the value does not fit.
#include <fmt/format.h>

#include <limits>

#include "util/json_reader.h"

namespace zaltrin::util {

// Scalars carry their value and containers only their kind, so a message shows what was found.
// Strings go through dump, which quotes and escapes them: the text "5" reads as string "5" and the
// number as integer `5`.
std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string:
      return fmt::format("string {}", value.dump());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {

// "invalid value" for an integer outside the expected integer range, "invalid type" otherwise.
std::string mismatch(const Json& value, std::string_view expected, bool integer_expected = false) {
  // is_number_integer also holds for values stored as unsigned. So 5000000000 read as u32 is
  // reported as "invalid value", while 5.0 or "5" is an "invalid type".
  const bool wrong_range = integer_expected && value.is_number_integer();
  return fmt::format("invalid {}: {}, expected {}", wrong_range ? "value" : "type", json_type_name(value),
                     expected);
}

}  // namespace

JsonResult<int64_t> json_to_i64(const Json& value) {
  // The unsigned form must be tested first, because is_number_integer is true for it as well.
  // Without this branch 9223372036854775808 would reach the signed get below and come out
  // negative.
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::unexpected(mismatch(value, "i64", true));
    return static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::unexpected(mismatch(value, "i64", true));
}

JsonResult<uint64_t> json_to_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // A value built in code from a signed int may be stored as signed though it is not negative, so
  // it is accepted here. -1 falls through and is reported as out of range.
  if (value.is_number_integer() && value.get<int64_t>() >= 0)
    return static_cast<uint64_t>(value.get<int64_t>());
  return std::unexpected(mismatch(value, "u64", true));
}

JsonResult<uint32_t> json_to_u32(const Json& value) {
  auto wide = json_to_u64(value);
  // The error of json_to_u64 is dropped and built anew, so that the message names u32 and not u64.
  // 4294967295 still fits; 4294967296 is refused.
  if (!wide || *wide > std::numeric_limits<uint32_t>::max())
    return std::unexpected(mismatch(value, "u32", true));
  return static_cast<uint32_t>(*wide);
}

JsonResult<bool> json_to_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(mismatch(value, "a boolean"));
  return value.get<bool>();
}

JsonResult<std::string> json_to_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(mismatch(value, "a string"));
  return value.get<std::string>();
}

JsonResult<std::string> json_to_path(const Json& value) {
  auto text = json_to_string(value);
  // A value that is no string skips this test, and its type error is returned unchanged below.
  if (text && text->find('\0') != std::string::npos) {
    return std::unexpected("invalid value: a path or address with a NUL character");
  }
  return text;
}

}  // namespace zaltrin::util
