"""Command calls from pages through window.__KORVO_SHELL__.invoke: the access
check by origin, routing by exact name, argument errors, the own-page check and
window control, on the real shell in a test world.

A driver page runs one step at a time: it fetches the next step from the fake
platform (/__step, answered by a handler that reads <world>/steps.jsonl), runs
it (a command call or a script) and reports the outcome to /__report. The
driver page is written to every host the main window is sent to, so one shell
run can call from many origins."""

import json
import stat
import time

import pytest

from harness.world import read_jsonl, wait_until

STEP_HANDLER = r'''
import json, threading, time
STEPS = {steps!r}
_lock = threading.Lock()
_served = [0]
CORS = {{"Access-Control-Allow-Origin": "*"}}

def _read():
    try:
        with open(STEPS, encoding="utf-8") as f:
            return [json.loads(l) for l in f.read().splitlines() if l.strip()]
    except FileNotFoundError:
        return []

def handle(req):
    if req.path_only != "/__step":
        return None
    deadline = time.monotonic() + 5
    while True:
        with _lock:
            steps = _read()
            if len(steps) > _served[0]:
                _served[0] += 1
                return 200, CORS, steps[_served[0] - 1]
        if time.monotonic() > deadline:
            return 200, CORS, {{"wait": True}}
        time.sleep(0.01)
'''

# Runs the steps; reports {event:"ready"} on every load and {event:"step"} per step.
DRIVER_JS = r'''<script>
(function () {
  var S = window.__KORVO_SHELL__;
  function settle(p) {
    return Promise.resolve(p).then(function (v) { return { ok: v === undefined ? null : v }; },
                                   function (e) { return { err: String(e) }; });
  }
  function run(step) {
    try {
      if (step.js) return settle(new Function(step.js)());
      return settle(S.invoke(step.cmd, step.args));
    } catch (e) {
      return settle(Promise.reject("thrown: " + e));
    }
  }
  function next() {
    fetch("/__step", { cache: "no-store" }).then(function (r) { return r.json(); }).then(function (step) {
      if (step.wait) { next(); return; }
      run(step).then(function (result) {
        return kvReport({ event: "step", n: step.n, result: result, href: location.href });
      }).then(next, next);
    }, function () { setTimeout(next, 100); });
  }
  addEventListener("load", function () {
    kvReport({ event: "ready", href: location.href, shell: typeof S }).then(next, next);
  });
})();
</script>
'''


class Driver:
    """Drives whatever driver page the shell's main window shows."""

    def __init__(self, world):
        self.world = world
        self.steps = world.root / "steps.jsonl"
        self.count = 0
        world.set_handler(STEP_HANDLER.format(steps=str(self.steps)))

    def page(self, host, path, body=""):
        """Writes the driver page (with `body` before its script) for host/path."""
        return self.world.page(host, path, "<!doctype html><meta charset='utf-8'><title>driver</title>"
                               + body + self.world.report_js() + DRIVER_JS)

    def send(self, step):
        """Queues one step; returns its number."""
        n = self.count
        self.count += 1
        with open(self.steps, "a", encoding="utf-8") as f:
            f.write(json.dumps(dict(step, n=n)) + "\n")
        return n

    def result(self, n, timeout=20):
        r = self.world.wait_report(
            lambda r: r["data"].get("event") == "step" and r["data"]["n"] == n, timeout)
        return r["data"]["result"]

    def call(self, cmd, args=None, timeout=20):
        """{"ok": answer} or {"err": text} of one invoke from the page."""
        return self.result(self.send({"cmd": cmd, "args": {} if args is None else args}), timeout)

    def js(self, source, timeout=20):
        """Runs a function body in the page; {"ok": its (awaited) value} or {"err": ...}."""
        return self.result(self.send({"js": source}), timeout)

    def wait_ready(self, href, after=0, timeout=20):
        def ready(r):
            return r["data"].get("event") == "ready" and r["data"]["href"] == href
        return wait_until(lambda: next((r for r in self.world.reports()[after:] if ready(r)), None),
                          timeout, f"the driver page {href} to load")

    def goto(self, url, timeout=20):
        """Sends the main window to url (a driver page) and waits for it."""
        before = len(self.world.reports())
        # Never settles, so the page leaving takes no further step; nothing to await.
        self.send({"js": "location.href = %s; return new Promise(function () {});" % json.dumps(url)})
        return self.wait_ready(url, after=before, timeout=timeout)


def not_allowed(cmd):
    return {"err": f"Command {cmd} not allowed by ACL"}


def not_found(cmd):
    return {"err": f"Command {cmd} not found"}


NOT_OWN_READY = {"err": "ready: not the application's own page"}
NOT_OWN_GATE = {"err": "gate: not the application's own page"}
UNKNOWN_OP = {"err": "korvo_window_ctl: unknown op"}


def install_speech_standins(world):
    """A `which` and an `spd-say` on the shell's PATH that record their argv."""
    bin_dir = world.root / "standin-bin"
    bin_dir.mkdir(exist_ok=True)
    log = world.root / "standin.jsonl"
    script = ("#!/usr/bin/python3\nimport json, os, sys\n"
              f"with open({str(log)!r}, 'a') as f:\n"
              "    f.write(json.dumps([os.path.basename(sys.argv[0])] + sys.argv[1:]) + '\\n')\n")
    for name in ("which", "spd-say"):
        path = bin_dir / name
        path.write_text(script)
        path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    env = {"PATH": f"{bin_dir}:{world.shell_env()['PATH']}"}
    return env, lambda: read_jsonl(log)


@pytest.fixture
def panel(world, product):
    """The shell on its start address, which shows the driver page."""
    driver = Driver(world)
    driver.page(product.app_host, product.panel_path)
    driver.shell = world.start_shell()
    driver.wait_ready(product.panel_url)
    return driver


def test_access_by_origin(world, product, panel):
    """One main window sent across hosts, schemes and ports; each page asks the
    page-check commands and a command that passes the check but has no body."""
    d, app, dom = panel, product.app_host, product.platform_domain
    granted_own = [{"ok": None}, {"ok": None}, not_found("qolt_set_options")]
    granted_other = [NOT_OWN_READY, NOT_OWN_GATE, not_found("qolt_set_options")]
    refused = [not_allowed("korvo_app_ready"), not_allowed("korvo_gate_show"),
               not_allowed("qolt_set_options")]
    table = [
        (product.panel_url, granted_own),
        # Any path, query and fragment on the start host is the own page.
        (f"https://{app}/other/page.html?q=1#frag", granted_own),
        (f"http://{app}/t/plain.html", refused),
        (f"https://{app}:8443/t/port.html", refused),
        (f"https://{dom}/t/bare.html", refused),
        (f"https://evil{dom}/t/suffix.html", refused),
        ("https://other.test/t/other.html", refused),
        # Platform hosts pass the check; the own-page check then says no.
        (f"{product.sibling_origin}/t/sibling.html", granted_other),
        (f"https://deep.sub.{dom}/t/deep.html", granted_other),
        (product.panel_url, granted_own),
    ]
    for url, _ in table:
        split = url.split("/", 3)
        host = split[2].split(":")[0]
        d.page(host, "/" + split[3].split("?")[0].split("#")[0])
    for i, (url, want) in enumerate(table):
        if i > 0:
            d.goto(url)
        got = [d.call(cmd) for cmd in ("korvo_app_ready", "korvo_gate_show", "qolt_set_options")]
        assert got == want, url
    wid = world.wait_window(pid=d.shell.pid)
    assert world.geometry(wid)["map_state"] == "IsViewable"  # gate_show left it as it was


def test_names_and_arguments(world, product, panel):
    d = panel
    table = [
        # Names are matched whole and exactly; unknown ones never reach the router.
        ("korvo_nope", {}, not_allowed("korvo_nope")),
        ("korvo_", {}, not_allowed("korvo_")),
        ("TTS_STOP", {}, not_allowed("TTS_STOP")),
        ("tts_stop ", {}, not_allowed("tts_stop ")),
        ("Korvo_app_ready", {}, not_allowed("Korvo_app_ready")),
        ("plugin:window|close", {}, not_allowed("plugin:window|close")),
        ("qolt_devtools", {}, not_found("qolt_devtools")),
        ("qolt_private_window", {}, not_found("qolt_private_window")),
        ("qolt_set_options", {"x": 1}, not_found("qolt_set_options")),
        # Unknown argument keys are ignored; null arguments are no arguments.
        ("korvo_app_ready", {"window": "other", "label": "Main"}, {"ok": None}),
        ("korvo_app_ready", None, {"ok": None}),
        ("korvo_gate_open", {}, {"ok": None}),
        ("korvo_window_ctl", {"op": "SIZE"}, UNKNOWN_OP),
        ("korvo_window_ctl", {"op": "minimize"}, UNKNOWN_OP),
        ("korvo_window_ctl", {"op": "size "}, UNKNOWN_OP),
        ("korvo_window_ctl", {"op": ""}, UNKNOWN_OP),
    ]
    for cmd, args, want in table:
        assert d.call(cmd, args) == want, (cmd, args)

    # Argument errors name the command and the key; the body does not run.
    arg_errors = [
        ("tts_speak", {"text": "hi", "rate": "x"}, "rate"),
        ("tts_speak", {"text": 5}, "text"),
        ("tts_speak", {"rate": 1}, "text"),
        ("tts_speak", {"text": "hi", "lang": 7}, "lang"),
        ("korvo_window_ctl", {}, "op"),
        ("korvo_window_ctl", {"op": None}, "op"),
        ("korvo_window_ctl", {"op": "close", "width": "x"}, "width"),
        ("korvo_window_ctl", {"op": "close", "height": [1]}, "height"),
        ("korvo_window_ctl", {"op": "size", "width": "1000"}, "width"),
    ]
    for cmd, args, key in arg_errors:
        got = d.call(cmd, args)
        assert "err" in got and f"`{key}`" in got["err"] and f"`{cmd}`" in got["err"], (cmd, args, got)

    # Arguments that are not an object, or not JSON at all.
    got = d.call("korvo_app_ready", [1])
    assert "err" in got and "korvo_app_ready" in got["err"], got
    got = d.js("return window.__KORVO_SHELL__.invoke('korvo_app_ready', {n: 1n});")
    assert "err" in got and "korvo_app_ready" in got["err"], got
    # A lone surrogate in a text argument does not break the call.
    assert d.js("return window.__KORVO_SHELL__.invoke('korvo_app_ready', {t: '\\ud83d'});") == {"ok": None}

    # The window stayed open, at its size, through the failed "close" and "size".
    wid = world.wait_window(pid=d.shell.pid)
    assert {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= world.wm_state(wid)
    assert d.shell.alive()


def test_every_call_is_answered_once(panel):
    """Many calls in flight at once, synchronous and asynchronous, refused and
    not found: each promise settles once, with its own answer."""
    got = panel.js(r"""
      var S = window.__KORVO_SHELL__, kinds = [
        ["korvo_app_ready", {}, "ok:null"],
        ["korvo_window_ctl", {op: "nope"}, "err:korvo_window_ctl: unknown op"],
        ["korvo_window_ctl", {op: "size", width: "x"}, "err:"],
        ["qolt_devtools", {}, "err:Command qolt_devtools not found"],
        ["nope_", {}, "err:Command nope_ not allowed by ACL"]];
      var calls = [];
      for (var i = 0; i < 400; i++) {
        (function (k) {
          calls.push(S.invoke(k[0], k[1]).then(function (v) { return "ok:" + JSON.stringify(v); },
                                              function (e) { return "err:" + e; })
            .then(function (a) { return a.indexOf(k[2]) === 0 ? "" : k[0] + " -> " + a; }));
        })(kinds[i % kinds.length]);
      }
      return Promise.all(calls).then(function (r) { return r.filter(Boolean); });
    """, timeout=60)
    assert got == {"ok": []}


DEEP = {"err": "invalid command call: nested deeper than 512 levels"}


def test_deeply_nested_calls_are_refused_and_the_shell_goes_on(panel):
    # 100,000 levels, sent as the channel's own DOM event past the global object.
    sent = panel.js(r"""
      var n = 100000;
      var text = '["plugin:event|emit",{"event":"deep","payload":' + "[".repeat(n) + "]".repeat(n) + "}]";
      return new Promise(function (resolve) {
        document.addEventListener("korvo-shell-answer", function (e) {
          if (e.detail.indexOf("deep:") === 0) resolve(JSON.parse(e.detail.slice(5)));
        });
        document.dispatchEvent(new CustomEvent("korvo-shell-invoke", {detail: "deep:" + text}));
      });
    """)
    assert sent == {"ok": DEEP}
    # Through the global object: the call's array and arguments object count too.
    nested = ("var p = 1; for (var i = 0; i < %d; i++) p = [p];"
              " return window.__KORVO_SHELL__.invoke('plugin:event|emit', {event: 'deep', payload: p});")
    assert panel.js(nested % 510) == {"ok": None}
    assert panel.js(nested % 511) == DEEP
    assert panel.call("korvo_app_ready") == {"ok": None}
    assert panel.shell.alive()


def test_app_ready_after_navigating_to_http_on_the_start_host(world, product, panel):
    """The http page on the start host is refused by the check already; its
    https twin passes both."""
    app = product.app_host
    panel.page(app, "/x/p.html")
    panel.goto(f"http://{app}/x/p.html")
    assert panel.call("korvo_app_ready") == not_allowed("korvo_app_ready")
    panel.goto(f"https://{app}/x/p.html")
    assert panel.call("korvo_app_ready") == {"ok": None}


def wait_state(world, wid, what, predicate, timeout=10):
    return wait_until(lambda: predicate(world.geometry(wid), world.wm_state(wid),
                                        world.frame_extents(wid)), timeout, what)


def test_window_ctl_size(world, panel):
    """The main window opens maximized; "size" leaves maximized and fullscreen
    and sets the inner size (logical pixels = X pixels here, scale 1)."""
    d = panel
    wid = world.wait_window(pid=d.shell.pid)
    maxed = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
    wait_state(world, wid, "maximized at start", lambda g, s, f: maxed <= s)

    table = [
        ({"op": "size"}, (1280, 800)),
        # Clamped to 320 x 240, but the main window keeps its own minimum of 480 x 360.
        ({"op": "size", "width": 100, "height": 100}, (480, 360)),
        # The screen is 1920 x 1080; openbox still lets the window take the size asked for.
        ({"op": "size", "width": 10000, "height": 10000}, (7680, 4320)),
        ({"op": "size", "width": 1000.5}, (1000, 800)),
        ({"op": "fullscreen"}, (1920, 1080)),
        ({"op": "size", "width": 900, "height": 700}, (900, 700)),
        ({"op": "maximize"}, None),
        ({"op": "size"}, (1280, 800)),
    ]
    for args, size in table:
        assert d.call("korvo_window_ctl", args) == {"ok": None}, args
        if size is None:
            wait_state(world, wid, "maximized", lambda g, s, f: maxed <= s)
            continue
        want_fs = args["op"] == "fullscreen"
        wait_state(world, wid, f"{size} after {args}",
                   lambda g, s, f: (g["width"], g["height"]) == size
                   and ("_NET_WM_STATE_FULLSCREEN" in s) == want_fs
                   and (want_fs or not (maxed & s)))


def test_window_ctl_size_centres_the_window(world, panel):
    d = panel
    wid = world.wait_window(pid=d.shell.pid)
    for w, h in ((1280, 800), (900, 700)):
        assert d.call("korvo_window_ctl", {"op": "size", "width": w, "height": h}) == {"ok": None}
        wait_state(world, wid, f"{w}x{h}", lambda g, s, f: (g["width"], g["height"]) == (w, h))
        time.sleep(0.5)  # the move follows the resize
        g, (left, right, top, bottom) = world.geometry(wid), world.frame_extents(wid)
        # Centre of the frame against the centre of the screen; the work area is the screen.
        cx = g["x"] - left + (w + left + right) / 2
        cy = g["y"] - top + (h + top + bottom) / 2
        assert abs(cx - 960) <= 12 and abs(cy - 540) <= 12, (w, h, g)


def test_window_ctl_frame_front_and_close(world, panel):
    d = panel
    wid = world.wait_window(pid=d.shell.pid)
    assert d.call("korvo_window_ctl", {"op": "size"}) == {"ok": None}
    wait_state(world, wid, "a frame", lambda g, s, f: f is not None and f[2] > 0)

    assert d.call("korvo_window_ctl", {"op": "frameless"}) == {"ok": None}
    wait_state(world, wid, "no frame", lambda g, s, f: f == (0, 0, 0, 0))
    hints = world.prop(wid, "_MOTIF_WM_HINTS")
    assert hints is not None and [int(v, 16) for v in hints.split(",")][2] == 0, hints
    assert d.call("korvo_window_ctl", {"op": "framed"}) == {"ok": None}
    wait_state(world, wid, "the frame back", lambda g, s, f: f is not None and f[2] > 0)

    # "front" shows an iconified window again and gives it the focus.
    world.run(["xdotool", "windowminimize", str(wid)], check=True)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in world.wm_state(wid), 10, "the window to iconify")
    assert d.call("korvo_window_ctl", {"op": "front"}) == {"ok": None}
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in world.wm_state(wid)
               and world.geometry(wid)["map_state"] == "IsViewable", 10, "the window to come back")
    wait_until(lambda: f"0x{wid:x}" in world.xprop_root("_NET_ACTIVE_WINDOW"), 10,
               "the window to be active")

    # "close" closes the window; the page goes with it, so no answer is awaited.
    d.send({"cmd": "korvo_window_ctl", "args": {"op": "close"}})
    assert d.shell.wait(15) == 0


def test_speech_arguments_fail_before_the_back_end(world, product):
    """A wrong "rate" is refused before `which` or spd-say are run; a right
    call of the same command does reach them (so the first check means something)."""
    env, runs = install_speech_standins(world)
    d = Driver(world)
    d.page(product.app_host, product.panel_path)
    d.shell = world.start_shell(env=env)
    d.wait_ready(product.panel_url)
    got = d.call("tts_speak", {"text": "salam", "rate": "x"})
    assert "`rate`" in got.get("err", ""), got
    assert d.call("TTS_STOP") == not_allowed("TTS_STOP")
    time.sleep(0.5)
    assert runs() == []
    assert d.call("tts_speak", {"text": "salam", "rate": None}) == {"ok": None}
    wait_until(lambda: any(r[0] == "spd-say" for r in runs()), 10, "spd-say to run")
    assert runs()[0] == ["which", "spd-say"]


# Sends one call as the channel's own DOM events, past the global object: the
# parts first, then the call's text. Resolves with the parsed answer.
FORGE_JS = r"""
function forge(id, text, parts) {
  return new Promise(function (resolve) {
    document.addEventListener("korvo-shell-answer", function (e) {
      if (e.detail.indexOf(id + ":") === 0) resolve(JSON.parse(e.detail.slice(id.length + 1)));
    });
    (parts || []).forEach(function (p) {
      document.dispatchEvent(new CustomEvent("korvo-shell-part", {detail: p}));
    });
    document.dispatchEvent(new CustomEvent("korvo-shell-invoke", {detail: id + ":" + text}));
  });
}
"""

LONG_NAME = {"err": "invalid event name: longer than 256 bytes"}


def test_over_long_event_names_are_refused_and_admit_nothing(panel):
    """Names past 256 bytes, in the JSON text and as long-string parts, are
    refused by listen, unlisten and emit; the shell's count of admitted listens
    (its listen ids) moves only for the two that are admitted."""
    got = panel.js(r"""
      var S = window.__KORVO_SHELL__;
      function settle(p) {
        return p.then(function (v) { return {ok: typeof v}; }, function (e) { return {err: String(e)}; });
      }
      return (async function () {
        var first = await S.invoke("plugin:event|listen", {event: "fine"});
        var answers = {};
        for (var n of [257, 70000, 1 << 22]) {
          var name = "n".repeat(n), seen = [];
          for (var i = 0; i < 10; i++) {
            seen.push(await settle(S.invoke("plugin:event|listen", {event: name})));
            seen.push(await settle(S.event.listen(name, function () {})));
          }
          seen.push(await settle(S.invoke("plugin:event|unlisten", {event: name, id: first})));
          seen.push(await settle(S.invoke("plugin:event|emit", {event: name, payload: 1})));
          answers[n] = seen.filter(function (a, k) {
            return JSON.stringify(a) !== JSON.stringify(seen[0]) || k === 0;
          });
        }
        var longest = await settle(S.invoke("plugin:event|listen", {event: "n".repeat(256)}));
        var last = await S.invoke("plugin:event|listen", {event: "fine"});
        return {answers: answers, longest: longest, admitted: last - first};
      })();
    """, timeout=120)
    assert got == {"ok": {"answers": {str(n): [LONG_NAME] for n in (257, 70000, 1 << 22)},
                          "longest": {"ok": "number"}, "admitted": 2}}
    assert panel.call("korvo_app_ready") == {"ok": None}


TOO_LARGE = {"err": "invalid command call: larger than 67108864 bytes"}


def test_calls_over_the_size_limit_are_refused_and_the_shell_goes_on(panel):
    """The size of a call is its posted text (address, the document's 32-letter
    name, JSON) and its parts, in UTF-8 bytes: 64 MiB are answered, one byte
    more is refused, in the JSON text as in a part, and the next call is
    answered."""
    got = panel.js(FORGE_JS + r"""
      var S = window.__KORVO_SHELL__, LIMIT = 64 * 1024 * 1024;
      var head = location.href.length + 1 + 32 + 1;
      function settle(p) {
        return p.then(function (v) { return {ok: v}; }, function (e) { return {err: String(e)}; });
      }
      // korvo_app_ready with a junk argument: a part of `n` characters.
      function withPart(n, c) {
        return settle(S.invoke("korvo_app_ready", {junk: (c || "j").repeat(n)}));
      }
      var partText = JSON.stringify(["korvo_app_ready", {}, ["junk"]]).length;
      // The same junk in the JSON text, sent past the global object.
      function inText(n) {
        var pre = '["korvo_app_ready",{"junk":"', post = '"}]';
        return forge("big" + n, pre + "j".repeat(n - head - pre.length - post.length) + post);
      }
      return (async function () {
        var out = {};
        out.part_at = await withPart(LIMIT - head - partText);
        out.part_over = await withPart(LIMIT - head - partText + 1);
        out.next = await settle(S.invoke("korvo_app_ready", {}));
        out.text_at = await inText(LIMIT);
        out.text_over = await inText(LIMIT + 1);
        out.huge = await withPart(4 * LIMIT);
        // Under the limit in UTF-16 code units, over it in UTF-8 bytes.
        out.two_byte = await withPart(LIMIT / 2 + 16, "\u00e9");
        out.after = await settle(S.invoke("korvo_app_ready", {}));
        return out;
      })();
    """, timeout=180)
    assert got == {"ok": {"part_at": {"ok": None}, "part_over": TOO_LARGE, "next": {"ok": None},
                          "text_at": {"ok": None}, "text_over": TOO_LARGE, "huge": TOO_LARGE,
                          "two_byte": TOO_LARGE, "after": {"ok": None}}}
    assert panel.call("korvo_app_ready") == {"ok": None}
    assert panel.shell.alive()


INVALID = {"err": "invalid command call"}


def test_forged_parts_are_checked(panel):
    """Parts sent past the global object: a part may not replace an argument of
    the JSON text, their count must match the names, at most 1024 are taken,
    and a part with a lone surrogate arrives whole, made well formed."""
    got = panel.js(FORGE_JS + r"""
      var S = window.__KORVO_SHELL__, echoed = [];
      return (async function () {
        await S.event.listen("echo", function (e) { echoed.push(e.payload); });
        var names = [];
        for (var i = 0; i < 1025; i++) names.push("a" + i);
        var rows = [
          ["replaces", '["korvo_app_ready",{"a":1},["a"]]', ["x"]],
          ["fewer", '["korvo_app_ready",{},["a","b"]]', ["x"]],
          ["more", '["korvo_app_ready",{},["a"]]', ["x", "y"]],
          ["none", '["korvo_app_ready",{},["a"]]', []],
          ["fine", '["korvo_app_ready",{"b":1},["a"]]', ["x"]],
          ["1024", JSON.stringify(["korvo_app_ready", {}, names.slice(0, 1024)]), names.slice(0, 1024)],
          ["1025", JSON.stringify(["korvo_app_ready", {}, names]), names],
        ];
        var out = {};
        for (var row of rows) out[row[0]] = await forge(row[0], row[1], row[2]);
        var tail = "x".repeat(70000);
        var parts = ["ab\uD800cd" + tail, tail + "\uDC00", "\uD83D\uDE00" + tail];
        for (var k = 0; k < parts.length; k++) {
          out["echo" + k] = await forge("echo" + k,
            '["plugin:event|emit",{"event":"echo"},["payload"]]', [parts[k]]);
        }
        for (var w = 0; w < 100 && echoed.length < 3; w++) await new Promise(function (r) { setTimeout(r, 50); });
        out.echoed = echoed.map(function (p) {
          return p === "ab\uFFFDcd" + tail || p === tail + "\uFFFD" || p === "\uD83D\uDE00" + tail
            ? "whole" : typeof p === "string" ? p.length + ":" + escape(p.slice(0, 6)) : typeof p;
        });
        return out;
      })();
    """, timeout=60)
    ok = {"ok": None}
    assert got == {"ok": {"replaces": INVALID, "fewer": INVALID, "more": INVALID, "none": INVALID,
                          "fine": ok, "1024": ok,
                          "1025": {"err": "invalid command call: more than 1024 long-string parts"},
                          "echo0": ok, "echo1": ok, "echo2": ok,
                          "echoed": ["whole", "whole", "whole"]}}


# A page that listens for "back:ping" as it loads and keeps reporting what its
# handler got. Page a goes to page b once it listens, b goes back; a, shown
# again, sends the ping once its listen holds.
BACK_JS = r"""<script>
var S = window.__KORVO_SHELL__, doc = String(Math.random()).slice(2), heard = [];
var page = location.pathname, listening = S.event.listen("back:ping", function (e) { heard.push(e.payload); });
addEventListener("pageshow", function (e) {
  kvReport({event: "shown", page: page, doc: doc, persisted: e.persisted});
  listening.then(function () {
    if (page === "/back/b.html") return history.back();
    if (!sessionStorage.getItem("left")) {
      sessionStorage.setItem("left", "1");
      location.href = "/back/b.html";
      return;
    }
    return S.invoke("plugin:event|emit", {event: "back:ping", payload: doc});
  });
});
setInterval(function () { kvReport({event: "heard", page: page, doc: doc, heard: heard}); }, 200);
</script>
"""


# Serves the back pages without "no-store", so that a browser may keep them.
BACK_HANDLER = r'''
_steps = handle
PAGE = {page!r}

def handle(req):
    if req.path_only in ("/back/a.html", "/back/b.html"):
        return 200, {{"Content-Type": "text/html; charset=utf-8"}}, PAGE
    return _steps(req)
'''


def test_a_page_shown_again_by_back_gets_its_events(world, product, panel):
    """Page a listens, leaves for b and comes back (from a page cache, where
    there is one): its handler gets the next event, and no other document."""
    page = "<!doctype html><meta charset='utf-8'><title>back</title>" + world.report_js() + BACK_JS
    world.set_handler(STEP_HANDLER.format(steps=str(panel.steps)) + BACK_HANDLER.format(page=page))
    panel.send({"js": "location.href = '/back/a.html'; return new Promise(function () {});"})

    def shown():
        return [r["data"] for r in world.reports() if r["data"].get("event") == "shown"]
    wait_until(lambda: [s["page"] for s in shown()] == ["/back/a.html", "/back/b.html", "/back/a.html"],
               30, "a, b and a again")
    again = shown()[-1]["doc"]

    def heard():
        return [r["data"] for r in world.reports() if r["data"].get("event") == "heard"]
    wait_until(lambda: [h for h in heard() if h["doc"] == again and h["heard"] == [again]], 15,
               "the ping to reach the page shown again")
    time.sleep(0.5)
    assert {h["doc"] for h in heard() if h["heard"]} == {again}


def test_event_payloads_arrive_exactly(panel):
    """Every kind of payload reaches the listening document as it was sent:
    quotes, backslashes, controls, line and paragraph separators, astral
    characters, in short strings, in long ones (sent as parts) and in values."""
    got = panel.js(r"""
      var S = window.__KORVO_SHELL__, heard = [];
      var odd = 'a"b\\c\'d\n\r\t\u0000\u001f\u007f\u2028\u2029</script>\uD83D\uDE00\u00e9\u4e2d';
      var long = odd + "x".repeat(70000) + odd;
      var sent = [odd, long, {k: odd, l: [odd, 1.5, true, null], "\u2028": {}}, 0, null, "", [long]];
      return (async function () {
        await S.event.listen("exact", function (e) { heard.push(e.payload); });
        for (var p of sent) await S.invoke("plugin:event|emit", {event: "exact", payload: p});
        await S.invoke("plugin:event|emit", {event: "exact"});
        for (var w = 0; w < 100 && heard.length < sent.length + 1; w++) {
          await new Promise(function (r) { setTimeout(r, 50); });
        }
        var want = sent.concat([null]);
        return heard.map(function (h, i) { return JSON.stringify(h) === JSON.stringify(want[i]) ? "same" : JSON.stringify(h).slice(0, 80); });
      })();
    """, timeout=60)
    assert got == {"ok": ["same"] * 8}
