// The shell's global object for pages: window.__KORVO_SHELL__.
//   invoke(command, args) -> Promise of the command's JSON answer; rejects with its error text.
//   event.listen(name, handler) -> Promise of an id; event.unlisten(name, id).
// Calls travel as DOM events to the shell's bridge, which lives in a script
// world of its own where the page cannot reach the native channel.
(function () {
  "use strict";
  if (window.__KORVO_SHELL__) return;

  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var NativeCustomEvent = CustomEvent;
  var NativePromise = Promise;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var nextCall = 1;
  var calls = new Map();
  var nextListener = 1;
  var listeners = new Map();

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

  function invoke(command, args) {
    return new NativePromise(function (resolve, reject) {
      var body;
      try {
        body = stringify([String(command), args === undefined ? {} : args]);
      } catch (err) {
        reject("arguments of " + command + " are not JSON: " + err);
        return;
      }
      var id = nextCall++;
      calls.set(id, { resolve: resolve, reject: reject });
      dispatch.call(doc, new NativeCustomEvent("korvo-shell-invoke", { detail: id + ":" + body }));
    });
  }

  function listenEvent(name, handler) {
    if (typeof handler !== "function") return NativePromise.reject("handler is not a function");
    var id = nextListener++;
    var handlers = listeners.get(name);
    if (!handlers) listeners.set(name, (handlers = new Map()));
    handlers.set(id, handler);
    return NativePromise.resolve(id);
  }

  function unlistenEvent(name, id) {
    var handlers = listeners.get(name);
    if (handlers) handlers.delete(id);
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
