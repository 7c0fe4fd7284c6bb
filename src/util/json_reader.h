#pragma once
// A strict JSON pull reader. Unlike a permissive parser it reports a key given twice in one object,
// keeps integers apart from fractions (5.0 is not an integer), refuses integers outside their range,
// limits nesting to 128 levels and says where each fault is ("... at line 1 column 7").
//
// Record readers walk the text with it field by field; parse_json_strict builds a whole value.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zaltrin::util {

using Json = nlohmann::ordered_json;

template <class T>
using JsonResult = std::expected<T, std::string>;

inline constexpr int JSON_MAX_DEPTH = 128;

class JsonReader {
 public:
  enum class Kind { Object, Array, String, Number, Bool, Null, End, Invalid };

  explicit JsonReader(std::string_view text) : text_(text) {}

  // Kind of the next value; skips white space.
  Kind peek();

  // Whether next_key refuses a key given twice in the object just begun. A record reader that
  // ignores unknown keys takes Any and checks its own fields itself.
  enum class Keys { Unique, Any };

  // Objects: begin_object, then next_key until it gives none (the closing brace is consumed).
  [[nodiscard]] JsonResult<void> begin_object(Keys keys = Keys::Unique);
  [[nodiscard]] JsonResult<std::optional<std::string>> next_key();

  // Arrays: begin_array, then has_next_element before each element (false consumes the bracket).
  [[nodiscard]] JsonResult<void> begin_array();
  [[nodiscard]] JsonResult<bool> has_next_element();

  [[nodiscard]] JsonResult<std::string> read_string();
  [[nodiscard]] JsonResult<int64_t> read_i64();
  [[nodiscard]] JsonResult<uint64_t> read_u64();
  [[nodiscard]] JsonResult<uint32_t> read_u32();
  [[nodiscard]] JsonResult<double> read_f64();
  [[nodiscard]] JsonResult<bool> read_bool();
  // Consumes a null if one is next.
  bool read_null();
  [[nodiscard]] JsonResult<void> skip_value();
  // Skips the next value as a reader skips the value of a key it does not know: syntax, strings and
  // nesting depth are checked, repeated keys inside it are not, and numbers need not fit a type.
  [[nodiscard]] JsonResult<void> ignore_value();
  // The next value whole, with the same checks.
  [[nodiscard]] JsonResult<Json> read_value();
  // Only white space may follow.
  [[nodiscard]] JsonResult<void> finish();

  // "message at line L column C" for the current position.
  std::string error(std::string_view message) const;
  // The JSON type name of the next value, for "invalid type" messages.
  std::string describe_next();

 private:
  void skip_space();
  bool at_end() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  [[nodiscard]] JsonResult<std::string_view> scan_number();
  template <class T>
  [[nodiscard]] JsonResult<T> read_integer(std::string_view expected);
  [[nodiscard]] JsonResult<void> expect_literal(std::string_view literal);
  [[nodiscard]] JsonResult<void> enter();
  void leave() { --depth_; }

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  struct ObjectFrame {
    bool check_keys = true;
    bool started = false;
    std::unordered_set<std::string> keys;  // keys seen so far, for the duplicate check
  };
  // One frame per open object.
  std::vector<ObjectFrame> objects_;
  // Whether the next element of each open array needs a comma first.
  std::vector<bool> array_started_;
};

// Parses one whole JSON text strictly (duplicate keys, depth, trailing characters are errors).
[[nodiscard]] JsonResult<Json> parse_json_strict(std::string_view text);

// The name of a value's JSON type for messages ("integer", "string", "null", ...).
std::string json_type_name(const Json& value);

// Typed access to a value already parsed (the command arguments): exact types, integers without
// fractions, the ranges given. Messages read like "invalid type: string \"5\", expected u32".
[[nodiscard]] JsonResult<int64_t> json_to_i64(const Json& value);
[[nodiscard]] JsonResult<uint64_t> json_to_u64(const Json& value);
[[nodiscard]] JsonResult<uint32_t> json_to_u32(const Json& value);
[[nodiscard]] JsonResult<bool> json_to_bool(const Json& value);
[[nodiscard]] JsonResult<std::string> json_to_string(const Json& value);
// A string that names a file, a folder or an address. The system reads such a name only up to a NUL
// character, so "/etc/passwd\0.txt" would name /etc/passwd: a string holding one is refused.
[[nodiscard]] JsonResult<std::string> json_to_path(const Json& value);

}  // namespace zaltrin::util
