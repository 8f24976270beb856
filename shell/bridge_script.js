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
  // The shell's bounds of one call, filled in by the shell. A call past them
  // is refused here already, so that it is never copied to the shell; the
  // shell checks them again in UTF-8 bytes, of which a string never has fewer
  // than its length.
  var MAX_BYTES = __MAX_CALL_BYTES__;
  var MAX_PARTS = __MAX_CALL_PARTS__;
  var partsLength = 0;
  // Why the next call is refused, once its parts are past a bound.
  var refusal = null;

  function answer(id, text) {
    doc.dispatchEvent(new CustomEvent("korvo-shell-answer", { detail: id + ":" + text }));
  }

  function refuse(id, why) {
    answer(id, JSON.stringify({ err: "invalid command call: " + why }));
  }

  doc.addEventListener("korvo-shell-part", function (e) {
    if (typeof e.detail !== "string" || refusal) return;
    partsLength += e.detail.length;
    if (parts.length >= MAX_PARTS) {
      refusal = "more than " + MAX_PARTS + " long-string parts";
    } else if (partsLength > MAX_BYTES) {
      refusal = "larger than " + MAX_BYTES + " bytes";
    } else {
      parts.push(e.detail);
      return;
    }
    parts = [];  // nothing is kept for a call that is refused
  });

  // The detail is "<id>:" and the call's JSON text, [command, args], or
  // [command, args, names of the args carried in parts].
  doc.addEventListener("korvo-shell-invoke", function (e) {
    var detail = e.detail;
    var strings = parts, length = partsLength, refused = refusal;
    parts = [];
    partsLength = 0;
    refusal = null;
    if (typeof detail !== "string") return;
    var cut = detail.indexOf(":");
    if (cut <= 0) return;
    var id = detail.slice(0, cut);
    var href = loc.href;
    if (refused) return refuse(id, refused);
    if (href.length + token.length + detail.length - cut + 1 + length > MAX_BYTES) {
      return refuse(id, "larger than " + MAX_BYTES + " bytes");
    }
    // "<address>\n<token>\n<JSON text>", alone or first of the parts.
    var text = href + "\n" + token + "\n" + detail.slice(cut + 1);
    handler.postMessage(strings.length ? [text].concat(strings) : text).then(
      function (text) { answer(id, text); },
      function (err) { answer(id, JSON.stringify({ err: String(err && err.message || err) })); }
    );
  });

  // Called by the shell to deliver an event to the documents that listened:
  // `to` holds their names.
  window.__korvoEmit = function (text, to) {
    if (to.indexOf(token) >= 0) {
      doc.dispatchEvent(new CustomEvent("korvo-shell-event", { detail: text }));
    }
  };
})();
