#include "shell/bridge.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <regex>

namespace zaltrin::shell {

namespace {

// Kept small and self-contained: it runs in every page before the page's own scripts.
constexpr std::string_view BRIDGE_SCRIPT = R"JS((function () {
  'use strict';
  if (window.__zaltrin) return;
  var handlers = (window.webkit && window.webkit.messageHandlers) || {};
  var handler = handlers.zaltrin;
  var readyHandler = handlers.zaltrinReady;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  var nextListener = 1;
  var ASSET_PREFIX = @ASSET_PREFIX@;

  // A lone surrogate would make the message unreadable JSON for the back end: strings go as well-formed
  // UTF-16, a lone surrogate becoming U+FFFD.
  function wellFormedStrings(key, value) {
    if (typeof value !== 'string') return value;
    if (typeof value.toWellFormed === 'function') return value.toWellFormed();
    var out = '';
    for (var i = 0; i < value.length; i++) {
      var c = value.charCodeAt(i);
      var pair = c >= 0xd800 && c <= 0xdbff && value.charCodeAt(i + 1) >= 0xdc00 && value.charCodeAt(i + 1) <= 0xdfff;
      if (pair) out += value[i] + value[++i];
      else out += c >= 0xd800 && c <= 0xdfff ? '\ufffd' : value[i];
    }
    return out;
  }

  function call(kind, fields) {
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        var message = Object.assign({ kind: kind, id: id }, fields);
        handler.postMessage(JSON.stringify(message, wellFormedStrings));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function listen(event, handlerFn) {
    if (typeof handlerFn !== 'function') return Promise.reject('listen: the handler is not a function');
    event = String(event);
    var set = listeners.get(event);
    if (!set) {
      set = new Map();
      listeners.set(event, set);
    }
    var key = nextListener++;
    set.set(key, handlerFn);
    return Promise.resolve(function () {
      var s = listeners.get(event);
      if (!s) return;
      s.delete(key);
      if (s.size === 0) listeners.delete(event);
    });
  }

  var DROP = {
    'zaltrin://drag-enter': 'enter',
    'zaltrin://drag-over': 'over',
    'zaltrin://drag-drop': 'drop',
    'zaltrin://drag-leave': 'leave'
  };

  var dialog = Object.freeze({
    open: function (options) {
      return call('dialog', { op: 'open', options: options || {} });
    },
    confirm: function (message, options) {
      return call('dialog', { op: 'confirm', message: String(message), options: options || {} });
    },
    message: function (message, options) {
      return call('dialog', { op: 'message', message: String(message), options: options || {} })
        .then(function () {});
    }
  });

  var bridge = {
    invoke: function (cmd, args) {
      return call('invoke', { cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen: listen,
    // The page's lasting listeners are in place: the events the shell held since the page loaded follow.
    ready: function () {
      if (readyHandler) readyHandler.postMessage('');
    },
    dialog: dialog,
    assetUrl: function (path) {
      return ASSET_PREFIX + encodeURIComponent(String(path));
    },
    onFileDrop: function (handlerFn) {
      if (typeof handlerFn !== 'function') return Promise.reject('onFileDrop: the handler is not a function');
      var subscriptions = Object.keys(DROP).map(function (name) {
        return listen(name, function (payload) {
          handlerFn(Object.assign({ type: DROP[name] }, payload || {}));
        });
      });
      return Promise.all(subscriptions).then(function (fns) {
        return function () { fns.forEach(function (fn) { fn(); }); };
      });
    }
  };
  function reply(id, ok, payload) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(payload); else p.reject(payload);
  }
  Object.defineProperty(bridge, '__reply', { value: reply });
  // A large answer comes in pieces of its JSON text; after the last the whole is read.
  var answerPieces = new Map();
  Object.defineProperty(bridge, '__answer', {
    value: function (id, text, last) {
      var pieces = answerPieces.get(id);
      if (!pieces) {
        pieces = [];
        answerPieces.set(id, pieces);
      }
      pieces.push(text);
      if (!last) return;
      answerPieces.delete(id);
      var value;
      try {
        value = JSON.parse(pieces.join(''));
      } catch (e) {
        reply(id, false, String(e));
        return;
      }
      reply(id, true, value);
    }
  });
  Object.defineProperty(bridge, '__emit', {
    value: function (event, payload) {
      var set = listeners.get(event);
      if (!set) return;
      Array.from(set.values()).forEach(function (fn) {
        try { fn(payload); } catch (e) { console.error(e); }
      });
    }
  });
  Object.freeze(bridge);
  Object.defineProperty(window, '__zaltrin', { value: bridge, enumerable: false, configurable: false, writable: false });

  // Native message boxes in place of the web view's own; confirm answers asynchronously.
  window.alert = function (message) {
    dialog.message(message === undefined ? '' : String(message));
  };
  window.confirm = function (message) {
    return dialog.confirm(message === undefined ? '' : String(message));
  };
})();
)JS";

std::string text_field(const util::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string bridge_script(std::string_view asset_prefix) {
  std::string script(BRIDGE_SCRIPT);
  std::string prefix = asset_prefix.empty() ? std::string("asset://localhost/") : std::string(asset_prefix);
  constexpr std::string_view MARK = "@ASSET_PREFIX@";
  script.replace(script.find(MARK), MARK.size(), script_json(util::Json(prefix)));
  return script;
}

namespace {

// The page writes "kind" and "id" first, so the id of a message that does not read (a lone surrogate in
// an argument, nesting past the reader's bound, a key given twice) can still be read from its start.
std::optional<int64_t> leading_id(std::string_view text) {
  static const std::regex LEADING_ID(R"re(^\{"kind":"[a-z]+","id":([0-9]{1,15})[,}])re");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(text.begin(), text.end(), match, LEADING_ID)) return std::nullopt;
  return std::stoll(match[1].str());
}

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
  const bool id_fits = id != obj.end() && id->is_number_integer() &&
                       !(id->is_number_unsigned() && id->get<uint64_t>() > INT64_MAX);
  if (!id_fits) {
    return std::unexpected(refusal("bridge message without an id", std::nullopt));
  }
  auto msg = read_message(obj);
  if (!msg) return std::unexpected(refusal(msg.error(), id->get<int64_t>()));
  return std::move(*msg);
}

std::string script_json(const util::Json& value) {
  return value.dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

namespace {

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
  if (!result) return {id, reply_script(id, result), std::nullopt};
  std::string text = script_json(*result);
  if (text.size() < LARGE_ANSWER_BYTES) return {id, value_script(id, text), std::nullopt};
  return {id, std::string(), std::move(text)};
}

std::vector<AnswerPiece> answer_pieces(int64_t id, std::string_view text, size_t piece_bytes) {
  piece_bytes = std::max<size_t>(piece_bytes, 4);  // room for any one UTF-8 character
  std::vector<AnswerPiece> pieces;
  const std::string call = "window.__zaltrin.__answer(" + std::to_string(id) + ",answer,";
  size_t start = 0;
  do {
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
  while (pos <= uri_list.size()) {
    auto end = uri_list.find('\n', pos);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(pos, end - pos));
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0'))
      line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    gchar* host = nullptr;
    gchar* file = g_filename_from_uri(line.c_str(), &host, nullptr);
    // A file on another host (file://host/...) is not a local path.
    if (file && (!host || g_ascii_strcasecmp(host, "localhost") == 0)) paths.emplace_back(file);
    g_free(file);
    g_free(host);
  }
  return paths;
}

}  // namespace zaltrin::shell
