// The shell's global object for pages: window.__KORVO_SHELL__.
//   invoke(command, args) -> Promise of the command's JSON answer; rejects with its error text.
//   event.listen(name, handler) -> Promise of an id; event.unlisten(name, id).
// Calls travel as DOM events to the shell's bridge, which lives in a script
// world of its own where the page cannot reach the native channel. Listening
// is a call of the event plugin, so the shell knows which documents may get
// which events.
(function () {
  "use strict";
  if (window.__KORVO_SHELL__) return;

  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var NativeCustomEvent = CustomEvent;
  var NativePromise = Promise;
  var then = Promise.prototype.then;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var keys = Object.keys;
  var protoOf = Object.getPrototypeOf;
  var ObjectProto = Object.prototype;
  var isWellFormed = String.prototype.isWellFormed;
  var toWellFormed = String.prototype.toWellFormed;
  // String arguments at least this long go beside the JSON text, not in it.
  var LONG = 65536;
  var nextCall = 1;
  var calls = new Map();
  var nextListener = 1;
  var listeners = new Map();
  // The shell's id of each admitted listen, by the page's id.
  var admittedIds = new Map();

  listen.call(doc, "korvo-shell-answer", function (e) {
    var detail = e.detail;
    if (typeof detail !== "string") return;
    var cut = detail.indexOf(":");
    var id = +detail.slice(0, cut);
    var call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    var answer;
    try {
      answer = parse(detail.slice(cut + 1));
    } catch (err) {
      call.reject("invalid answer from the shell");
      return;
    }
    if ("ok" in answer) call.resolve(answer.ok);
    else call.reject(answer.err);
  });

  listen.call(doc, "korvo-shell-event", function (e) {
    var detail = e.detail;
    if (typeof detail !== "string") return;
    var message;
    try {
      message = parse(detail);
    } catch (err) {
      return;
    }
    var handlers = listeners.get(message.event);
    if (!handlers) return;
    handlers.forEach(function (handler, id) {
      try {
        handler({ event: message.event, id: id, payload: message.payload });
      } catch (err) {
        setTimeout(function () { throw err; });
      }
    });
  });

  // The long string arguments of a plain object: {rest, names, strings}, or
  // null when there are none. A lone surrogate becomes U+FFFD, as it does in
  // the JSON text.
  function longStrings(args) {
    if (args === null || typeof args !== "object" || protoOf(args) !== ObjectProto) return null;
    var names = keys(args), values = [], long = false;
    for (var i = 0; i < names.length; i++) {
      if (names[i] === "toJSON") return null;
      var value = (values[i] = args[names[i]]);
      if (typeof value === "string" && value.length >= LONG) long = true;
    }
    if (!long) return null;
    var rest = {}, out = [], strings = [];
    for (var k = 0; k < names.length; k++) {
      var v = values[k];
      if (typeof v === "string" && v.length >= LONG) {
        out.push(names[k]);
        strings.push(isWellFormed.call(v) ? v : toWellFormed.call(v));
      } else {
        rest[names[k]] = v;
      }
    }
    return { rest: rest, names: out, strings: strings };
  }

  function invoke(command, args) {
    return new NativePromise(function (resolve, reject) {
      var body, split = null;
      try {
        if (args === undefined) args = {};
        split = longStrings(args);
        body = split ? stringify([String(command), split.rest, split.names])
                     : stringify([String(command), args]);
      } catch (err) {
        reject("arguments of " + command + " are not JSON: " + err);
        return;
      }
      var id = nextCall++;
      calls.set(id, { resolve: resolve, reject: reject });
      if (split) {
        for (var i = 0; i < split.strings.length; i++) {
          dispatch.call(doc, new NativeCustomEvent("korvo-shell-part", { detail: split.strings[i] }));
        }
      }
      dispatch.call(doc, new NativeCustomEvent("korvo-shell-invoke", { detail: id + ":" + body }));
    });
  }

  // The handler is in place at once: the shell sends an event only to a
  // document whose listen it admitted, and the event may come before the
  // admission's answer does.
  function listenEvent(name, handler) {
    if (typeof handler !== "function") return NativePromise.reject("handler is not a function");
    var id = nextListener++;
    var handlers = listeners.get(name);
    if (!handlers) listeners.set(name, (handlers = new Map()));
    handlers.set(id, handler);
    return then.call(invoke("plugin:event|listen", { event: name }), function (admitted) {
      if (handlers.get(id) !== handler) {
        invoke("plugin:event|unlisten", { event: name, id: admitted });
      } else {
        admittedIds.set(id, admitted);
      }
      return id;
    }, function (err) {
      handlers.delete(id);
      throw err;
    });
  }

  function unlistenEvent(name, id) {
    var handlers = listeners.get(name);
    if (!handlers || !handlers.delete(id)) return NativePromise.resolve();
    var admitted = admittedIds.get(id);
    if (admitted === undefined) return NativePromise.resolve();
    admittedIds.delete(id);
    return invoke("plugin:event|unlisten", { event: name, id: admitted });
  }

  Object.defineProperty(window, "__KORVO_SHELL__", {
    value: Object.freeze({
      invoke: invoke,
      event: Object.freeze({ listen: listenEvent, unlisten: unlistenEvent }),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
