// The shell's side of the page channel. It runs in a script world of its own,
// in the top frame only, so page scripts can neither reach the native handler
// nor change what this script reports as the caller's address.
(function () {
  "use strict";
  var handler = window.webkit.messageHandlers.korvo;
  var doc = document;
  var loc = window.location;

  function answer(id, text) {
    doc.dispatchEvent(new CustomEvent("korvo-shell-answer", { detail: id + ":" + text }));
  }

  doc.addEventListener("korvo-shell-invoke", function (e) {
    var detail = e.detail;
    if (typeof detail !== "string") return;
    var cut = detail.indexOf(":");
    if (cut <= 0) return;
    var id = detail.slice(0, cut);
    handler.postMessage({ href: loc.href, body: detail.slice(cut + 1) }).then(
      function (text) { answer(id, text); },
      function (err) { answer(id, JSON.stringify({ err: String(err && err.message || err) })); }
    );
  });

  // Called by the shell to deliver an event to the page.
  window.__korvoEmit = function (text) {
    doc.dispatchEvent(new CustomEvent("korvo-shell-event", { detail: text }));
  };
})();
