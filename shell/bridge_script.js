// The shell's side of the page channel. It runs in a script world of its own,
// in the top frame only, so page scripts can neither reach the native handler
// nor change what this script reports as the caller's address or document.
(function () {
  "use strict";
  var handler = window.webkit.messageHandlers.korvo;
  var doc = document;
  var loc = window.location;
  // Names this document to the shell; events carry it back, so an event for
  // a document that has gone never reaches the one that replaced it.
  var words = new Uint32Array(4);
  window.crypto.getRandomValues(words);
  var token = "";
  for (var i = 0; i < words.length; i++) token += (words[i] + 0x100000000).toString(16).slice(1);
  // Long string arguments of the next call, handed over by the global script
  // beside the call's JSON text. An address has no line feed, nor has a token.
  var parts = [];

  function answer(id, text) {
    doc.dispatchEvent(new CustomEvent("korvo-shell-answer", { detail: id + ":" + text }));
  }

  doc.addEventListener("korvo-shell-part", function (e) {
    if (typeof e.detail === "string") parts.push(e.detail);
  });

  // The detail is "<id>:" and the call's JSON text, [command, args], or
  // [command, args, names of the args carried in parts].
  doc.addEventListener("korvo-shell-invoke", function (e) {
    var detail = e.detail;
    var strings = parts;
    parts = [];
    if (typeof detail !== "string") return;
    var cut = detail.indexOf(":");
    if (cut <= 0) return;
    var id = detail.slice(0, cut);
    // "<address>\n<token>\n<JSON text>", alone or first of the parts.
    var text = loc.href + "\n" + token + "\n" + detail.slice(cut + 1);
    handler.postMessage(strings.length ? [text].concat(strings) : text).then(
      function (text) { answer(id, text); },
      function (err) { answer(id, JSON.stringify({ err: String(err && err.message || err) })); }
    );
  });

  // Called by the shell to deliver an event to the document that listened.
  window.__korvoEmit = function (to, text) {
    if (to === token) doc.dispatchEvent(new CustomEvent("korvo-shell-event", { detail: text }));
  };
})();
