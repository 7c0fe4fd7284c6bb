/*
 * Translates between the page's JSON messages and the scripts that the shell runs in the page.
 * Incoming text is parsed strictly, its id is checked, and then its fields are read according to
 * its kind. Outgoing results are serialised once and, by size, become either a complete reply
 * script or bare text to be cut into pieces. Values enter a script only as JSON text, which keeps
 * quotes and line breaks in them from ending a literal. The file-URI helpers at the end turn a URI
 * list into local paths.
 */
#include "shell/bridge.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cassert>
#include <regex>

#include "shell/assets.h"

namespace zaltrin::shell {

std::string bridge_script(std::string_view asset_prefix) {
  // The front end's ui/shell/page-bridge.js, embedded at build time.
  std::string script(reinterpret_cast<const char*>(PAGE_BRIDGE_JS), PAGE_BRIDGE_JS_SIZE);
  std::string prefix = asset_prefix.empty() ? std::string("asset://localhost/") : std::string(asset_prefix);
  // The marker stands as a string literal of its own, which the prefix's JSON text replaces.
  constexpr std::string_view MARK = "\"@ASSET_PREFIX@\"";
  // The mark includes its own quotes, since the JSON text that replaces it brings quotes of its
  // own.
  const size_t at = script.find(MARK);
  assert(at != std::string::npos);
  if (at != std::string::npos) script.replace(at, MARK.size(), script_json(util::Json(prefix)));
  return script;
}

namespace {

// A missing field and one of another type both read as empty, so a message without a kind ends in
// the unknown-kind refusal.
std::string text_field(const util::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The page writes "kind" and "id" first, so the id of a message that does not read (a lone surrogate in
// an argument, nesting past the reader's bound, a key given twice) can still be read from its start.
std::optional<int64_t> leading_id(std::string_view text) {
  // Fifteen digits always fit an int64_t, so the conversion below cannot overflow. The text
  // {"kind":"invoke","id":42, yields 42; a negative id does not match.
  static const std::regex LEADING_ID(R"re(^\{"kind":"[a-z]+","id":([0-9]{1,15})[,}])re");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(text.begin(), text.end(), match, LEADING_ID)) return std::nullopt;
  return std::stoll(match[1].str());
}

// The caller must have checked that id is present and fits an int64_t: at() throws on a missing
// key.
std::expected<BridgeMessage, std::string> read_message(const util::Json& obj) {
  BridgeMessage msg;
  msg.id = obj.at("id").get<int64_t>();
  auto kind = text_field(obj, "kind");
  if (kind == "invoke") {
    msg.kind = BridgeMessage::Kind::Invoke;
    auto cmd = obj.find("cmd");
    if (cmd == obj.end() || !cmd->is_string()) return std::unexpected("invoke without a command name");
    msg.name = cmd->get<std::string>();
    auto args = obj.find("args");
    // Arguments may be any JSON value; absent ones become an empty object.
    msg.args = args == obj.end() ? util::Json::object() : *args;
  } else if (kind == "dialog") {
    msg.kind = BridgeMessage::Kind::Dialog;
    msg.name = text_field(obj, "op");
    if (msg.name != "open" && msg.name != "confirm" && msg.name != "message") {
      return std::unexpected("unknown dialog operation");
    }
    msg.message = text_field(obj, "message");
    auto options = obj.find("options");
    msg.args = options != obj.end() && options->is_object() ? *options : util::Json::object();
  } else {
    return std::unexpected("unknown bridge message kind");
  }
  return msg;
}

BridgeRefusal refusal(std::string_view why, std::optional<int64_t> id) {
  return {fmt::format("invalid request: {}", why), id};
}

}  // namespace

std::expected<BridgeMessage, BridgeRefusal> parse_bridge_message(std::string_view text) {
  // The strict reader bounds the nesting and refuses a key given twice, as for every request.
  auto parsed = util::parse_json_strict(text);
  if (!parsed) {
    return std::unexpected(
        refusal(fmt::format("the message is not valid JSON: {}", parsed.error()), leading_id(text)));
  }
  const util::Json& obj = *parsed;
  if (!obj.is_object()) return std::unexpected(refusal("bridge message is not a JSON object", std::nullopt));
  auto id = obj.find("id");
  // The reader holds large positive numbers as unsigned, so 9223372036854775808 passes as an
  // integer. It is refused here, as reading it as int64_t would change its value.
  const bool id_fits = id != obj.end() && id->is_number_integer() &&
                       !(id->is_number_unsigned() && id->get<uint64_t>() > INT64_MAX);
  if (!id_fits) {
    return std::unexpected(refusal("bridge message without an id", std::nullopt));
  }
  auto msg = read_message(obj);
  if (!msg) return std::unexpected(refusal(msg.error(), id->get<int64_t>()));
  // The local result has another error type than the return type, so the message is moved out of
  // it explicitly.
  return std::move(*msg);
}

std::string script_json(const util::Json& value) {
  // The -1 keeps the text on one line, and false leaves non-ASCII characters unescaped.
  return value.dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

namespace {

// The text is already JSON and is encoded a second time as a string literal: {"a":1} goes out as
// JSON.parse("{\"a\":1}").
std::string value_script(int64_t id, const std::string& text) {
  return "window.__zaltrin.__reply(" + std::to_string(id) + ",true,JSON.parse(" +
         script_json(util::Json(text)) + "))";
}

}  // namespace

std::string reply_script(int64_t id, const std::expected<util::Json, std::string>& result) {
  if (result) return value_script(id, script_json(*result));
  return "window.__zaltrin.__reply(" + std::to_string(id) + ",false," +
         script_json(util::Json(result.error())) + ")";
}

BridgeReply bridge_reply(int64_t id, const std::expected<util::Json, std::string>& result) {
  // Errors go as a script whatever their length; only values are measured.
  if (!result) return {id, reply_script(id, result), std::nullopt};
  std::string text = script_json(*result);
  // The size counts bytes, not characters: 65535 still go as a script, 65536 as bare text with the
  // script left empty.
  if (text.size() < LARGE_ANSWER_BYTES) return {id, value_script(id, text), std::nullopt};
  return {id, std::string(), std::move(text)};
}

// The pieces are views into the given text, which must stay alive and unchanged while they are
// used.
std::vector<AnswerPiece> answer_pieces(int64_t id, std::string_view text, size_t piece_bytes) {
  // With a smaller limit, stepping back to a character's start could return to the piece's own
  // start, and the loop would never advance.
  piece_bytes = std::max<size_t>(piece_bytes, 4);  // room for any one UTF-8 character
  std::vector<AnswerPiece> pieces;
  const std::string call = "window.__zaltrin.__answer(" + std::to_string(id) + ",answer,";
  size_t start = 0;
  // The body runs at least once, so an empty text still yields one piece marked as the last, and
  // the call gets its answer.
  do {
    // With a limit of 4, "abcжd" would be cut at byte 4, inside the two-byte letter; the end steps
    // back to 3, giving "abc" and "жd".
    size_t end = std::min(text.size(), start + piece_bytes);
    // A continuation byte (10xxxxxx) belongs to the character before it.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    bool last = end == text.size();
    pieces.push_back({call + (last ? "true)" : "false)"), text.substr(start, end - start)});
    start = end;
  } while (start < text.size());
  return pieces;
}

std::string event_script(std::string_view event, const util::Json& payload) {
  return "window.__zaltrin.__emit(" + script_json(util::Json(std::string(event))) + "," +
         script_json(payload) + ")";
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  size_t pos = 0;
  // After a final line without a newline, pos becomes size + 1 and ends the loop. A trailing
  // newline costs one more round with an empty line, which is skipped.
  while (pos <= uri_list.size()) {
    auto end = uri_list.find('\n', pos);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(pos, end - pos));
    pos = end + 1;
    // Lines of a URI list end in CRLF, so the carriage return is still attached here and would
    // otherwise become part of the file name.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0'))
      line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (auto path = path_of_file_uri(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::optional<std::string> path_of_file_uri(const std::string& uri) {
  gchar* host = nullptr;
  gchar* file = g_filename_from_uri(uri.c_str(), &host, nullptr);
  std::optional<std::string> path;
  // A file on another host (file://host/...) is not a local path.
  if (file && (!host || g_ascii_strcasecmp(host, "localhost") == 0)) path = file;
  // path holds its own copy by now, and g_free accepts null, so each outcome ends here alike.
  g_free(file);
  g_free(host);
  return path;
}

}  // namespace zaltrin::shell
