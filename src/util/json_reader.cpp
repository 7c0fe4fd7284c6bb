/*
 * Reads JSON text strictly in one forward pass, either piece by piece for a caller that knows the
 * shape it expects or whole into a Json tree. peek picks the kind of the next value from its first
 * character, and the begin, next and read methods move pos_ past what they accept. Open objects
 * and arrays each have an entry on objects_ or array_started_, popped by the call that meets the
 * closing bracket. A failure is returned as text with the line and column of pos_, so where pos_
 * stands when error runs is part of the message.
 */
#include "util/json_reader.h"
#include "util/try.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace zaltrin::util {
namespace {

// JSON allows just these four; std::isspace would also take a vertical tab and a form feed.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The code must be at most 0x10ffff and no surrogate, which read_string has made sure of. For 0xe9
// the second branch writes 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

// Length of the valid UTF-8 sequence starting at text[0], or 0.
size_t utf8_sequence_length(std::string_view text) {
  // The text must not be empty, since its first byte is read unasked. The high bits of that byte
  // give the length; a continuation byte or one from 0xf8 up gives 0.
  const auto b0 = static_cast<unsigned char>(text[0]);
  size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || length > text.size()) return 0;
  uint32_t code = length == 1 ? b0 : length == 2 ? (b0 & 0x1f) : length == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xc0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3f);
  }
  // The least code that needs each length, indexed by the length, so that overlong forms are
  // refused: 0xc0 0x80 decodes to 0, which is below kMin[2] = 0x80.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMin[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

bool is_integer_text(std::string_view number) {
  return number.find_first_of(".eE") == std::string_view::npos;
}

// Adds a member whose key next_key has already found new in this object. The object's own emplace
// looks for the key among all members first, which makes reading an object of n keys take n² steps.
void append_member(Json& object, std::string key, Json value) {
  auto& members = object.get_ref<Json::object_t&>();
  // The cast picks the container's own emplace_back, which appends without a look-up and keeps the
  // members in the order of the text.
  static_cast<Json::object_t::Container&>(members).emplace_back(std::move(key), std::move(value));
}

}  // namespace

std::string JsonReader::error(std::string_view message) const {
  // Line and column (both from 1) of the character where the fault was found.
  size_t line = 1, column = 1;
  const size_t end = std::min(pos_, text_.size());
  // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte é moves the
  // column by one. In "[1,]" the fault is found with pos_ at 3, which gives column 4.
  for (size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text_[i]) & 0xc0) != 0x80) {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, column);
}

void JsonReader::skip_space() {
  while (!at_end() && is_space(current())) ++pos_;
}

// Leaves pos_ on the first character of the value, which callers rely on when they step over a
// bracket or a quote with ++pos_. Nothing after that character is looked at: "tru" is a Bool here
// and fails later in expect_literal.
JsonReader::Kind JsonReader::peek() {
  skip_space();
  if (at_end()) return Kind::End;
  switch (current()) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Bool;
    case 'n':
      return Kind::Null;
    default:
      return (current() == '-' || (current() >= '0' && current() <= '9')) ? Kind::Number : Kind::Invalid;
  }
}

std::string JsonReader::describe_next() {
  switch (peek()) {
    case Kind::Object:
      return "map";
    case Kind::Array:
      return "sequence";
    case Kind::String:
      return "string";
    case Kind::Bool:
      return "boolean";
    case Kind::Null:
      return "null";
    case Kind::Number: {
      // The number is scanned just to quote it. pos_ goes back even when the scan fails, so that
      // the error built from this description points at the start of the number.
      const size_t start = pos_;
      auto number = scan_number();
      pos_ = start;
      if (!number) return "number";
      if (!is_integer_text(*number)) return fmt::format("floating point `{}`", *number);
      return fmt::format("integer `{}`", *number);
    }
    default:
      return "value";
  }
}

// Counts one more open level; next_key and has_next_element call leave when they consume the
// closing bracket. read_value and ignore_value recurse once for each level, so this bound also
// limits how much stack they use.
JsonResult<void> JsonReader::enter() {
  if (++depth_ > JSON_MAX_DEPTH) return std::unexpected(error("recursion limit exceeded"));
  return {};
}

JsonResult<void> JsonReader::begin_object(Keys keys) {
  if (peek() != Kind::Object) {
    return std::unexpected(error(fmt::format("invalid type: {}, expected a map", describe_next())));
  }
  // Done before the brace is consumed, so that the error points at the brace.
  if (auto ok = enter(); !ok) return ok;
  ++pos_;
  objects_.push_back(ObjectFrame{keys == Keys::Unique, false, {}});
  return {};
}

// Answers the next key with pos_ just past its colon, or an empty optional once the closing brace
// is consumed and the frame popped. The caller must consume exactly one value after each key, and
// must not ask again after the empty answer: objects_.back() would then be the enclosing object's
// frame, or there would be none.
JsonResult<std::optional<std::string>> JsonReader::next_key() {
  skip_space();
  if (at_end()) return std::unexpected(error("EOF while parsing an object"));
  if (current() == '}') {
    ++pos_;
    objects_.pop_back();
    leave();
    return std::optional<std::string>{};
  }
  auto& frame = objects_.back();
  if (frame.started) {
    if (current() != ',') return std::unexpected(error("expected `,` or `}`"));
    ++pos_;
    skip_space();
    // Caught here for a message of its own; otherwise {"a":1,} would fail below as a key that is
    // not a string.
    if (!at_end() && current() == '}') return std::unexpected(error("trailing comma"));
  }
  if (at_end() || current() != '"') return std::unexpected(error("key must be a string"));
  ZTRY(key, read_string());
  frame.started = true;
  if (frame.check_keys && !frame.keys.insert(key).second) {
    return std::unexpected(error(fmt::format("duplicate field `{}`", key)));
  }
  skip_space();
  if (at_end() || current() != ':') return std::unexpected(error("expected `:`"));
  ++pos_;
  return std::optional<std::string>(std::move(key));
}

JsonResult<void> JsonReader::begin_array() {
  if (peek() != Kind::Array) {
    return std::unexpected(error(fmt::format("invalid type: {}, expected a sequence", describe_next())));
  }
  if (auto ok = enter(); !ok) return ok;
  ++pos_;
  array_started_.push_back(false);
  return {};
}

// True means that no closing bracket was met, not that a value follows: for "[1," the answer after
// the comma is true, and reading the element then reports the fault. The caller must consume one
// value after each true; false has already consumed the bracket and popped the array's entry.
JsonResult<bool> JsonReader::has_next_element() {
  skip_space();
  if (at_end()) return std::unexpected(error("EOF while parsing a list"));
  if (current() == ']') {
    ++pos_;
    array_started_.pop_back();
    leave();
    return false;
  }
  if (array_started_.back()) {
    if (current() != ',') return std::unexpected(error("expected `,` or `]`"));
    ++pos_;
    skip_space();
    if (!at_end() && current() == ']') return std::unexpected(error("trailing comma"));
  }
  array_started_.back() = true;
  return true;
}

JsonResult<std::string> JsonReader::read_string() {
  if (peek() != Kind::String) {
    return std::unexpected(error(fmt::format("invalid type: {}, expected a string", describe_next())));
  }
  ++pos_;
  std::string out;
  while (true) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    const char c = current();
    if (c == '"') {
      ++pos_;
      return out;
    }
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      // Copies one whole character at a time, so a broken sequence fails the read instead of
      // reaching the result.
      const size_t length = utf8_sequence_length(text_.substr(pos_));
      if (length == 0) return std::unexpected(error("invalid unicode code point"));
      out.append(text_.substr(pos_, length));
      pos_ += length;
      continue;
    }
    ++pos_;
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    const char escape = current();
    ++pos_;
    switch (escape) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto hex4 = [&]() -> std::optional<uint32_t> {
          // The length check keeps the four digits inside the text. from_chars may stop early, as
          // after the 12 of "12g4", so its end is checked as well.
          if (pos_ + 4 > text_.size()) return std::nullopt;
          uint32_t value = 0;
          auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, value, 16);
          if (ec != std::errc() || end != text_.data() + pos_ + 4) return std::nullopt;
          pos_ += 4;
          return value;
        };
        auto code = hex4();
        if (!code) return std::unexpected(error("invalid escape"));
        if (*code >= 0xd800 && *code <= 0xdbff) {
          if (text_.substr(pos_, 2) != "\\u")
            return std::unexpected(error("lone leading surrogate in hex escape"));
          pos_ += 2;
          auto low = hex4();
          if (!low || *low < 0xdc00 || *low > 0xdfff)
            return std::unexpected(error("invalid unicode code point"));
          *code = 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00);
        } else if (*code >= 0xdc00 && *code <= 0xdfff) {
          // A low surrogate with no high one before it stands for no character and has no valid
          // UTF-8 form.
          return std::unexpected(error("invalid unicode code point"));
        }
        append_utf8(out, *code);
        break;
      }
      default:
        return std::unexpected(error("invalid escape"));
    }
  }
}

// Steps over one number by JSON's grammar without converting it, and answers the piece of text it
// covers. Spaces are not skipped, so peek must have run before. A leading 0 ends the whole part:
// of "012" it takes "0", and the "12" left over fails at the caller's next step, which expects a
// comma, a bracket or the end.
JsonResult<std::string_view> JsonReader::scan_number() {
  const size_t start = pos_;
  auto digits = [&] {
    const size_t from = pos_;
    while (!at_end() && current() >= '0' && current() <= '9') ++pos_;
    return pos_ > from;
  };
  if (!at_end() && current() == '-') ++pos_;
  if (!at_end() && current() == '0') {
    ++pos_;
  } else if (!digits()) {
    return std::unexpected(error("invalid number"));
  }
  if (!at_end() && current() == '.') {
    ++pos_;
    if (!digits()) return std::unexpected(error("invalid number"));
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    ++pos_;
    if (!at_end() && (current() == '+' || current() == '-')) ++pos_;
    if (!digits()) return std::unexpected(error("invalid number"));
  }
  return text_.substr(start, pos_ - start);
}

// Tells a wrong type from a value that does not fit T. For u32, 4294967296 is an invalid value,
// one past the largest; 1.0 is an invalid type, whole or not. A negative number read as unsigned
// is an invalid value, because from_chars takes no minus sign there.
template <class T>
JsonResult<T> JsonReader::read_integer(std::string_view expected) {
  // Comes first because describe_next skips the spaces: start is then the first character of the
  // value, and fail puts pos_ back there for the error's position.
  const std::string found = describe_next();
  const size_t start = pos_;
  auto fail = [&](std::string_view kind) {
    pos_ = start;
    return std::unexpected(error(fmt::format("invalid {}: {}, expected {}", kind, found, expected)));
  };
  if (peek() != Kind::Number) return fail("type");
  ZTRY(number, scan_number());
  if (!is_integer_text(number)) return fail("type");
  T value{};
  const char* last = number.data() + number.size();
  auto [end, ec] = std::from_chars(number.data(), last, value);
  if (ec != std::errc() || end != last) return fail("value");
  return value;
}

JsonResult<int64_t> JsonReader::read_i64() {
  return read_integer<int64_t>("i64");
}
JsonResult<uint64_t> JsonReader::read_u64() {
  return read_integer<uint64_t>("u64");
}
JsonResult<uint32_t> JsonReader::read_u32() {
  return read_integer<uint32_t>("u32");
}

// Takes whole numbers too, so 3 reads as 3.0; 1e999 fails as out of range.
JsonResult<double> JsonReader::read_f64() {
  if (peek() != Kind::Number) {
    return std::unexpected(error(fmt::format("invalid type: {}, expected f64", describe_next())));
  }
  auto number = scan_number();
  if (!number) return std::unexpected(number.error());
  double value = 0;
  auto [end, ec] = std::from_chars(number->data(), number->data() + number->size(), value);
  if (ec != std::errc()) return std::unexpected(error("number out of range"));
  return value;
}

// Compares no further than the literal's length: of "truex" it takes "true" and leaves the x to
// fail at the caller's next step.
JsonResult<void> JsonReader::expect_literal(std::string_view literal) {
  if (text_.substr(pos_, literal.size()) != literal) return std::unexpected(error("expected value"));
  pos_ += literal.size();
  return {};
}

JsonResult<bool> JsonReader::read_bool() {
  if (peek() != Kind::Bool) {
    return std::unexpected(error(fmt::format("invalid type: {}, expected a boolean", describe_next())));
  }
  const bool value = current() == 't';
  ZCHECK(expect_literal(value ? "true" : "false"));
  return value;
}

// False consumes nothing but leading spaces, so the caller of an optional value can go on to read
// it with the method for its type. A misspelt "nul" gives false as well, and that read then fails.
bool JsonReader::read_null() {
  if (peek() != Kind::Null || text_.substr(pos_, 4) != "null") return false;
  pos_ += 4;
  return true;
}

// Builds the value and drops it, so read_value's checks apply: 1e999 fails here, while
// ignore_value lets it pass.
JsonResult<void> JsonReader::skip_value() {
  ZCHECK(read_value());
  return {};
}

// Steps over a value without building it. Syntax, string contents and nesting depth are still
// checked, but repeated keys are allowed and numbers are not converted, so their size does not
// matter.
JsonResult<void> JsonReader::ignore_value() {
  switch (peek()) {
    case Kind::Object: {
      if (auto ok = begin_object(Keys::Any); !ok) return ok;
      while (true) {
        ZTRY(key, next_key());
        if (!key) return {};
        if (auto ok = ignore_value(); !ok) return ok;
      }
    }
    case Kind::Array: {
      if (auto ok = begin_array(); !ok) return ok;
      while (true) {
        ZTRY(more, has_next_element());
        if (!more) return {};
        if (auto ok = ignore_value(); !ok) return ok;
      }
    }
    case Kind::String: {
      ZCHECK(read_string());
      return {};
    }
    case Kind::Bool: {
      ZCHECK(read_bool());
      return {};
    }
    case Kind::Null:
      if (!read_null()) return std::unexpected(error("expected value"));
      return {};
    case Kind::Number: {
      ZCHECK(scan_number());
      return {};
    }
    case Kind::End:
      return std::unexpected(error("EOF while parsing a value"));
    default:
      return std::unexpected(error("expected value"));
  }
}

JsonResult<Json> JsonReader::read_value() {
  switch (peek()) {
    case Kind::Object: {
      ZCHECK(begin_object());
      Json object = Json::object();
      while (true) {
        ZTRY(key, next_key());
        if (!key) return object;
        auto value = read_value();
        if (!value) return value;
        append_member(object, std::move(*key), std::move(*value));
      }
    }
    case Kind::Array: {
      ZCHECK(begin_array());
      Json array = Json::array();
      while (true) {
        ZTRY(more, has_next_element());
        if (!more) return array;
        auto value = read_value();
        if (!value) return value;
        array.push_back(std::move(*value));
      }
    }
    case Kind::String: {
      ZTRY(text, read_string());
      return Json(std::move(text));
    }
    case Kind::Bool: {
      ZTRY(value, read_bool());
      return Json(value);
    }
    case Kind::Null:
      if (!read_null()) return std::unexpected(error("expected value"));
      return Json(nullptr);
    case Kind::Number: {
      auto number = scan_number();
      if (!number) return std::unexpected(number.error());
      const char* first = number->data();
      const char* last = first + number->size();
      // Integers keep their exact value where a 64-bit type holds them: signed is tried first,
      // then unsigned, then double. 9223372036854775808 is one too big for int64_t and becomes
      // unsigned; 18446744073709551616 fits neither and is rounded to a double below.
      if (is_integer_text(*number)) {
        int64_t signed_value = 0;
        if (std::from_chars(first, last, signed_value).ec == std::errc()) return Json(signed_value);
        uint64_t unsigned_value = 0;
        if (std::from_chars(first, last, unsigned_value).ec == std::errc()) return Json(unsigned_value);
      }
      double value = 0;
      if (std::from_chars(first, last, value).ec != std::errc())
        return std::unexpected(error("number out of range"));
      return Json(value);
    }
    case Kind::End:
      return std::unexpected(error("EOF while parsing a value"));
    default:
      return std::unexpected(error("expected value"));
  }
}

JsonResult<void> JsonReader::finish() {
  skip_space();
  if (!at_end()) return std::unexpected(error("trailing characters"));
  return {};
}

JsonResult<Json> parse_json_strict(std::string_view text) {
  JsonReader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  // read_value stops after the first value, so without this "1 2" would be accepted as 1; it fails
  // with trailing characters at column 3.
  ZCHECK(reader.finish());
  return value;
}

}  // namespace zaltrin::util
