// The page side of the bridge between the front end and the desktop shell: the shell runs this script
// at the start of every page, before the page's own scripts, and it defines window.__zaltrin (invoke,
// listen, ready, dialog, assetUrl, onFileDrop) over WebKit's script message handlers "zaltrin",
// "zaltrinReady" and "zaltrinLanguage". The shell answers through __reply, a large answer in pieces through __answer, and
// delivers events through __emit (src/shell/bridge.h has the messages). It is embedded into the program
// at build time and kept small and self-contained; the shell writes the asset URL prefix as the value of
// ASSET_PREFIX in place of its marker.
(function () {
  'use strict';
  if (window.__zaltrin) return;
  var handlers = (window.webkit && window.webkit.messageHandlers) || {};
  var handler = handlers.zaltrin;
  var readyHandler = handlers.zaltrinReady;
  var languageHandler = handlers.zaltrinLanguage;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  var nextListener = 1;
  var ASSET_PREFIX = "@ASSET_PREFIX@";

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

  // The shell speaks to the user itself where the page cannot (a page lost with its web process), in the
  // page's language: it is told the document's language once the page is ready, and every change after.
  var languageWatched = false;
  function watchLanguage() {
    if (languageWatched || !languageHandler || !document.documentElement) return;
    languageWatched = true;
    var root = document.documentElement;
    var tell = function () {
      languageHandler.postMessage(String(root.lang));
    };
    new MutationObserver(tell).observe(root, { attributes: true, attributeFilter: ['lang'] });
    tell();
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
      watchLanguage();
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
  // A large answer comes in pieces of its JSON text; after the last the whole is read, and handed on once
  // the page has drawn a frame, so that reading it and what the page then does with it are never drawn as
  // one frame. A hidden page draws none: there it goes on at once.
  var answerPieces = new Map();
  function afterFrame(fn) {
    if (document.visibilityState !== 'visible') {
      setTimeout(fn, 0);
      return;
    }
    requestAnimationFrame(function () { setTimeout(fn, 0); });
  }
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
      afterFrame(function () { reply(id, true, value); });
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
