#pragma once
// The page side of the bridge: the script that defines window.__zaltrin before any page script runs,
// the messages it posts, and the scripts with which the shell answers and delivers events.
//
// Page -> shell (one JSON text per message, through the "zaltrin" script message handler):
//   {"kind":"invoke","id":N,"cmd":"<name>","args":<value>}
//   {"kind":"dialog","id":N,"op":"open"|"confirm"|"message","message":"...","options":{...}}
// and, through the "zaltrinReady" handler, an empty message once the page's listeners are in place
// (window.__zaltrin.ready()): events sent before wait for it (shell/page_events.h); through the
// "zaltrinLanguage" handler the document's language ("ru", "en") from then on, and at every change.
// Shell -> page (on the main thread):
//   window.__zaltrin.__reply(N, true, <result>) / window.__zaltrin.__reply(N, false, "<error text>");
//   a large result: window.__zaltrin.__answer(N, answer, last), functions called with the argument
//   `answer`, a piece of the result's JSON text, once for each piece (answer_pieces), one at a time
//   (shell/page_delivery.h)
//   window.__zaltrin.__emit("<event>", <payload>)
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"

namespace zaltrin::shell {

// The name of the script message handler the page posts to.
inline constexpr const char* BRIDGE_HANDLER = "zaltrin";
// The handler the page tells that its listeners are in place.
inline constexpr const char* BRIDGE_READY_HANDLER = "zaltrinReady";
// The handler the page tells its language, once ready and at every change.
inline constexpr const char* BRIDGE_LANGUAGE_HANDLER = "zaltrinLanguage";

// Event names of the file drop (payloads: enter/drop {paths, position}, over {position}, leave null).
inline constexpr const char* DRAG_ENTER_EVENT = "zaltrin://drag-enter";
inline constexpr const char* DRAG_OVER_EVENT = "zaltrin://drag-over";
inline constexpr const char* DRAG_DROP_EVENT = "zaltrin://drag-drop";
inline constexpr const char* DRAG_LEAVE_EVENT = "zaltrin://drag-leave";

// The document-start script (the front end's ui/shell/page-bridge.js, embedded at build time).
// assetUrl(path) gives `asset_prefix` followed by the path percent-encoded as one component
// ("asset://localhost/" when the prefix is empty).
std::string bridge_script(std::string_view asset_prefix);

struct BridgeMessage {
  enum class Kind { Invoke, Dialog };
  Kind kind = Kind::Invoke;
  int64_t id = 0;
  std::string name;     // the command, or the dialog operation
  util::Json args;      // the command's arguments, or the dialog's options
  std::string message;  // confirm and message dialogs
};

// A message that cannot be read: "invalid request: <why>", and the message's id when one can still be
// read (the page's promise is then rejected with the text instead of staying pending).
struct BridgeRefusal {
  std::string text;
  std::optional<int64_t> id;
};

// Reads one posted message; a refusal for anything that is not one of the forms above.
[[nodiscard]] std::expected<BridgeMessage, BridgeRefusal> parse_bridge_message(std::string_view text);

// JSON text of a value for a script; invalid UTF-8 in strings is replaced, never thrown on.
std::string script_json(const util::Json& value);

// The answer script of a small value or of an error: the value's JSON text inside a string literal, read
// with JSON.parse (several times faster than the script parser reading the same object as a literal).
std::string reply_script(int64_t id, const std::expected<util::Json, std::string>& result);

// A value whose JSON text is this long or longer (the queue of a big archive) goes as its text alone.
inline constexpr size_t LARGE_ANSWER_BYTES = 64 * 1024;

// A call's answer on its way into the page: `script` to evaluate; or, for a large value, `answer`, its
// JSON text, written once, which goes in pieces (answer_pieces). The text is never escaped into a script
// literal nor read by the script parser (half the time of a big answer's way into the page went there).
struct BridgeReply {
  int64_t id = 0;
  std::string script;
  std::optional<std::string> answer;
};

// The largest piece of a large answer. The shell's main thread and then the web process each turn a piece
// into a script value (together up to 50 ms a MiB of mostly Cyrillic text on a loaded machine), and the
// pieces go one at a time (PageDelivery), so the page draws its frames between them.
inline constexpr size_t ANSWER_PIECE_BYTES = 256 * 1024;

// A piece of a large answer: `script`, the body of a function that the shell calls with the argument
// `answer`, the piece's `text`. The page keeps the pieces and, after the last, reads their joined text with
// JSON.parse and answers the call.
struct AnswerPiece {
  std::string script;
  std::string_view text;
};

// The pieces of an answer's text in order, each at most `piece_bytes` long (at least 4) and cut between
// two UTF-8 characters.
std::vector<AnswerPiece> answer_pieces(int64_t id, std::string_view text,
                                       size_t piece_bytes = ANSWER_PIECE_BYTES);

BridgeReply bridge_reply(int64_t id, const std::expected<util::Json, std::string>& result);
std::string event_script(std::string_view event, const util::Json& payload);

// The local paths of a text/uri-list (file: URIs only; comments and other schemes are skipped).
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The local path of one file: URI; none for another scheme or a file on another host.
std::optional<std::string> path_of_file_uri(const std::string& uri);

}  // namespace zaltrin::shell
