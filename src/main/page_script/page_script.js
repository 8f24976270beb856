// Runs at the start of every document load in the shell's windows, in the main
// frame, before any script of the page. Two independent parts: the desktop
// bridge (answers the panel's postMessage speech protocol with the shell's
// native speech commands) and the launcher guard (sends the window back to its
// start address when the platform's launcher takes it over). No error of
// either part may reach the page.

// Desktop bridge.
(function () {
  "use strict";
  try {
    if (window.__KORVO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__KORVO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__KORVO_DESKTOP__ = true;

    var MAX_TEXT = 400;
    var DEFAULT_LANG = "fa-IR";
    var DEFAULT_RATE = 1.0;
    var PLATFORM_DOMAIN = @KORVO_PLATFORM_DOMAIN_JSON@;
    // Kept from before the page's own scripts run.
    var PromiseCtor = Promise;
    var URLCtor = URL;

    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;

    var noop = function () {};

    function isThenable(value) {
      try {
        return !!value && typeof value.then === "function";
      } catch (e) {
        return false;
      }
    }

    // Calls a command through the shell's global object; null when the object
    // or its invoke function is missing or the call throws.
    function invoke(command, args) {
      try {
        var shell = window.__KORVO_SHELL__;
        if (!shell || typeof shell.invoke !== "function") return null;
        return shell.invoke(command, args);
      } catch (e) {
        return null;
      }
    }

    // Calls a command whose answer does not matter, swallowing its rejection.
    function invokeAndForget(command, args) {
      var result = invoke(command, args);
      if (isThenable(result)) {
        try {
          result.then(noop, noop);
        } catch (e) {}
      }
    }

    function probeNativeTts() {
      if (nativeTtsProbed) return PromiseCtor.resolve(nativeTtsAvailable);
      nativeTtsProbed = true;
      var result = invoke("tts_available", {});
      if (!isThenable(result)) {
        nativeTtsAvailable = false;
        return PromiseCtor.resolve(false);
      }
      return new PromiseCtor(function (resolve) {
        var failed = function () {
          nativeTtsAvailable = false;
          resolve(false);
        };
        try {
          result.then(function (answer) {
            nativeTtsAvailable = !!answer;
            resolve(nativeTtsAvailable);
          }, failed);
        } catch (e) {
          failed();
        }
      });
    }

    function ownOrigin() {
      return typeof window.origin === "string" ? window.origin : String(window.location.origin);
    }

    function isTrustedOrigin(origin) {
      try {
        if (origin === ownOrigin()) return true;
        var host = new URLCtor(origin).hostname;
        var suffix = "." + PLATFORM_DOMAIN;
        if (host === PLATFORM_DOMAIN) return true;
        if (host.length >= suffix.length && host.slice(host.length - suffix.length) === suffix) {
          return true;
        }
        return host === "localhost" || host === "127.0.0.1";
      } catch (e) {
        return false;
      }
    }

    function speak(data) {
      var text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
      if (!text) return;
      var lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
      var rate = data.rate;
      if (!(typeof rate === "number" && rate > 0 && rate <= 2)) rate = DEFAULT_RATE;
      probeNativeTts().then(function (available) {
        if (available) invokeAndForget("tts_speak", { text: text, lang: lang, rate: rate });
      }, noop);
    }

    function stop() {
      if (nativeTtsAvailable) invokeAndForget("tts_stop", {});
    }

    function ping(event) {
      var source = event.source;
      var origin = event.origin;
      probeNativeTts().then(function (available) {
        if (!available) return;
        try {
          var target = source || window;
          target.postMessage({ type: "korvo.tts.pong" }, origin === "null" ? "*" : origin);
        } catch (e) {}
      }, noop);
    }

    window.addEventListener("message", function (event) {
      try {
        var data = event.data;
        if (!data) return;
        var type = data.type;
        if (typeof type !== "string" || type.indexOf("korvo.tts.") !== 0) return;
        if (!isTrustedOrigin(event.origin)) return;
        if (type === "korvo.tts.speak") speak(data);
        else if (type === "korvo.tts.stop") stop();
        else if (type === "korvo.tts.ping") ping(event);
      } catch (e) {}
    });
  } catch (e) {}
})();

// Launcher guard.
(function () {
  "use strict";
  try {
    if (window.__KV_SCOPE_GUARD__) return;
    window.__KV_SCOPE_GUARD__ = true;

    var KEEP_PARAMS = ["auth", "next", "redirect", "share", "korvo_sso", "signin", "login", "ticket"];
    var LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
    var EXEMPT_PANEL = "/app/browser";
    var BOUNCE_KEY = "korvo.scope.bounce";
    var BOUNCE_WINDOW_MS = 15000;
    var MAX_BOUNCES = 3;
    var MAX_FALLBACK_BOUNCES = 2;
    var URLCtor = URL;

    function isLauncherEntry(path) {
      return LAUNCHER_PATHS.indexOf(path) !== -1;
    }

    // Same scheme, host and port.
    function sameOrigin(a, b) {
      return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
    }

    // Where to send the window, or "" to leave it alone.
    function scopeTarget(start, here, referrer) {
      try {
        var startUrl = new URLCtor(start);
        var hereUrl = new URLCtor(here);
        if (!sameOrigin(hereUrl, startUrl)) return "";
        var match = /^\/app\/([^\/]+)/.exec(startUrl.pathname);
        if (!match) return "";
        var ownPanel = "/app/" + match[1];
        if (ownPanel === EXEMPT_PANEL) return "";
        var path = hereUrl.pathname;
        if (path === ownPanel || path.indexOf(ownPanel + "/") === 0) return "";
        for (var i = 0; i < KEEP_PARAMS.length; i++) {
          if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return "";
        }
        if (isLauncherEntry(path)) return startUrl.href;
        if (referrer) {
          var from = null;
          try {
            from = new URLCtor(referrer);
          } catch (e) {}
          if (from && sameOrigin(from, startUrl) && isLauncherEntry(from.pathname)) {
            return startUrl.href;
          }
        }
        return "";
      } catch (e) {
        return "";
      }
    }

    window.__kvScopeTarget = scopeTarget;

    // Counts returns in the address when session storage cannot be used.
    function bounceByAddress(here, target) {
      try {
        var match = /[?&]kvb=([0-9]+)/.exec(here);
        var count = match ? Number(match[1]) | 0 : 0;
        if (count >= MAX_FALLBACK_BOUNCES) return;
        var url = new URLCtor(target);
        url.searchParams.set("kvb", String(count + 1));
        window.location.replace(url.href);
      } catch (e) {}
    }

    if (window.top !== window.self) return;
    var start = window.__KV_PANEL_URL;
    if (typeof start !== "string" || !start) return;
    var here = String(window.location.href);
    var referrer = "";
    try {
      referrer = String(window.document.referrer || "");
    } catch (e) {
      referrer = "";
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    try {
      var now = Date.now();
      var count = 0;
      var storage = window.sessionStorage;
      var stored = storage.getItem(BOUNCE_KEY);
      if (stored !== null && stored !== undefined) {
        var record = JSON.parse(stored);
        if (
          record &&
          typeof record === "object" &&
          typeof record.t === "number" &&
          now - record.t < BOUNCE_WINDOW_MS &&
          typeof record.n === "number"
        ) {
          count = record.n | 0;
        }
      }
      if (count >= MAX_BOUNCES) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: now }));
    } catch (e) {
      bounceByAddress(here, target);
      return;
    }
    window.location.replace(target);
  } catch (e) {}
})();
