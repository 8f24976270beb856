"""Further windows ("korvo_open_window") and new instances
("korvo_open_app_window") in the real shell, driven from the main window's
page one step at a time, with the windows read back through X11."""

import json
import os
import re
import time
from pathlib import Path

import pytest

from harness.world import wait_until

DEFAULT_TITLE = "\u06a9\u0648\u0631\u0648\u0648"
NOT_OWN_READY = {"err": "ready: not the application's own page"}

# /__step?n=N answers <world>/steps/N.json once the test has written it.
STEP_HANDLER = r'''
import json, os, time
DIR = {dir!r}
CORS = {{"Access-Control-Allow-Origin": "*"}}

def handle(req):
    if req.path_only != "/__step":
        return None
    path = os.path.join(DIR, str(int(req.params.get("n", ["0"])[0])) + ".json")
    deadline = time.monotonic() + 5
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return 200, CORS, {{"wait": True}}
        time.sleep(0.01)
    with open(path, encoding="utf-8") as f:
        return 200, CORS, json.load(f)
'''

# Shared by the main page and the further pages: call() and the two probes.
LIB = r"""<script>
var S = window.__KORVO_SHELL__;
function call(name, args) {
  if (!S) return Promise.resolve({err: "no shell object"});
  return S.invoke(name, args).then(function (v) { return {ok: v === undefined ? null : v}; },
                                   function (e) { return {err: String(e)}; });
}
// What the web interface reports for a location request.
function probe() {
  return new Promise(function (resolve) {
    if (!navigator.geolocation) return resolve("no geolocation");
    navigator.geolocation.getCurrentPosition(function () { resolve("position"); },
      function (e) { resolve("error " + e.code); }, {timeout: 8000});
  });
}
</script>
"""

DRIVER = r"""<script>
(async function () {
  var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  await kvReport({event: "ready", href: location.href});
  for (var n = 0; ; n++) {
    var step;
    for (;;) {
      try { step = await (await fetch("/__step?n=" + n, {cache: "no-store"})).json(); }
      catch (e) { await new Promise(function (r) { setTimeout(r, 100); }); continue; }
      if (!step.wait) break;
    }
    var result;
    try { result = {ok: await new AsyncFunction("call", "probe", step.js)(call, probe)}; }
    catch (e) { result = {err: "thrown: " + e}; }
    await kvReport({event: "step", n: n, result: result});
  }
})();
</script>
"""

# A page for further windows: reports what it was given and what its shell
# calls answer, once per load.
FURTHER = r"""<script>
addEventListener("load", async function () {
  var q = new URLSearchParams(location.search);
  var facts = {event: "further", tag: q.get("tag"), href: location.href,
               panel: window.__KV_PANEL_URL, bootLang: "__KV_BOOT_LANG" in window,
               desktop: window.__KORVO_DESKTOP__ === true,
               ready: await call("korvo_app_ready", {})};
  if (q.get("probe")) facts.probe = await probe();
  kvReport(facts);
});
</script>
"""


class Panel:
    """The shell on its start address, whose page runs the test's steps."""

    def __init__(self, world, product):
        self.world, self.product = world, product
        self.steps = world.root / "steps"
        self.steps.mkdir()
        self.count = 0
        world.set_handler(STEP_HANDLER.format(dir=str(self.steps)))
        head = "<!doctype html><meta charset='utf-8'><title>%s</title>" + world.report_js() + LIB
        world.page(product.app_host, product.panel_path, head % "panel" + DRIVER)
        self.further_page = head % "further" + FURTHER
        self.further("/fw/page.html")
        self.shell = world.start_shell(env={"KORVO_SHARED_SIGNIN": "0"})
        wait_until(lambda: [r for r in world.reports() if r["data"].get("event") == "ready"], 30,
                   "the panel page")
        self.main = world.wait_window(pid=self.shell.pid)

    def further(self, path):
        """Serves the further-window page at path on the start host."""
        self.world.page(self.product.app_host, path, self.further_page)

    def url(self, tag, path="/fw/page.html", port=None, **query):
        q = "&".join(f"{k}={v}" for k, v in {"tag": tag, **query}.items())
        return self.world.url(self.product.app_host, f"{path}?{q}", port=port)

    def js(self, source, timeout=30):
        n = self.count
        self.count += 1
        tmp = self.steps / f"{n}.tmp"
        tmp.write_text(json.dumps({"js": source}))
        tmp.rename(self.steps / f"{n}.json")
        report = self.world.wait_report(
            lambda r: r["data"].get("event") == "step" and r["data"]["n"] == n, timeout)
        result = report["data"]["result"]
        if "ok" not in result:
            pytest.fail("step failed: " + result["err"])
        return result["ok"]

    def call(self, cmd, args):
        """{"ok": answer} or {"err": text} of one call from the main page."""
        return self.js("return await call(%s, %s);" % (json.dumps(cmd), json.dumps(args)))

    def open(self, **args):
        return self.call("korvo_open_window", args)

    def loads(self, tag):
        return [r["data"] for r in self.world.reports()
                if r["data"].get("event") == "further" and r["data"]["tag"] == tag]

    def loaded(self, tag, timeout=20):
        return wait_until(lambda: self.loads(tag), timeout, f"the further page {tag!r}")[0]

    def windows(self):
        return set(self.world.windows(pid=self.shell.pid))

    def new_window(self, before, timeout=20):
        """The one window of the shell that was not in `before`."""
        found = wait_until(lambda: self.windows() - before, timeout, "a new window")
        assert len(found) == 1, found
        return found.pop()

    def active(self):
        m = re.search(r"#\s*(0x[0-9a-f]+)", self.world.xprop_root("_NET_ACTIVE_WINDOW"))
        return int(m.group(1), 16) if m else None


@pytest.fixture
def panel(world, product):
    return Panel(world, product)


def size(world, wid):
    g = world.geometry(wid)
    return g["width"], g["height"]


def test_new_window_size_title_and_script(world, product, panel):
    cases = [
        # tag, arguments, (width, height), title
        ("small", {"width": 100, "height": 100, "title": "fw-small"}, (480, 360), "fw-small"),
        ("default", {"label": "b"}, (1280, 800), DEFAULT_TITLE),
        ("given", {"label": "c", "width": 1000, "height": 700, "title": ""}, (1000, 700), ""),
    ]
    panel.further("/fw/other/page.html")
    for tag, args, want_size, title in cases:
        before = panel.windows()
        # Another port and path of the start host is accepted.
        url = panel.url(tag, path="/fw/other/page.html", port=8443) if tag == "default" else panel.url(tag)
        assert panel.open(url=url, **args) == {"ok": None}, tag
        wid = panel.new_window(before)
        wait_until(lambda: size(world, wid) == want_size, 10, f"{tag}: size {want_size}")
        assert world.title(wid) == title, tag
        page = panel.loaded(tag)
        assert page["href"] == url
        # The start address, never the window's own one; no boot language.
        assert page["panel"] == product.panel_url
        assert page["bootLang"] is False
        assert page["desktop"] is True


def test_labels_are_filtered_and_known_labels_come_forward(world, product, panel):
    chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456_-"[:60]
    opened = {}
    # label given, labels that must name the same window, a label that must
    # name another one (or None)
    cases = [
        ("spaces", "my game/1 x\\y", ["mygame1xy"], None),
        ("punct", "!!/ .", ["korvo-game", ""], None),
        ("long", chars, [chars[:48], "!" * 20 + chars + "xyz"], chars[:47]),
    ]
    for tag, label, same, other in cases:
        before = panel.windows()
        assert panel.open(url=panel.url(tag), label=label, title="fw-" + tag) == {"ok": None}
        opened[tag] = panel.new_window(before)
        panel.loaded(tag)
        for i, label_too in enumerate(same):
            assert panel.open(url=panel.url(f"{tag}-same{i}"), label=label_too) == {"ok": None}
            assert panel.windows() == before | {opened[tag]}, label_too
        if other is not None:
            assert panel.open(url=panel.url(tag + "-other"), label=other) == {"ok": None}
            panel.new_window(before | {opened[tag]})
            panel.loaded(tag + "-other")
    assert panel.open(url=panel.url("no-label")) == {"ok": None}  # "korvo-game" once more

    # Known labels: shown and focused, neither navigated nor retitled.
    for label, wid in (("mygame1xy", opened["spaces"]), ("main", panel.main),
                       ("korvo-game", opened["punct"])):
        before, before_size = panel.windows(), size(world, wid)
        assert panel.open(url=panel.url("again-" + label), label=label, title="new title",
                          width=500, height=400) == {"ok": None}
        wait_until(lambda: panel.active() == wid, 10, f"{label} to be the active window")
        assert panel.windows() == before
        assert size(world, wid) == before_size
    for tag in ("spaces", "punct"):
        assert len(panel.loads(tag)) == 1
    assert world.title(opened["spaces"]) == "fw-spaces"
    navigated = [r["data"]["tag"] for r in world.reports() if r["data"].get("event") == "further"
                 and r["data"]["tag"] not in ("spaces", "punct", "long", "long-other")]
    assert navigated == []
    assert len(panel.windows()) == 1 + 4
    # The main window is still on its page.
    assert panel.js("return location.href;") == product.panel_url


def test_refused_addresses_and_arguments_open_nothing(world, product, panel):
    host, sibling = product.app_host, product.sibling_host
    foreign = {"err": "korvo_open_window: foreign host refused"}
    cases = [
        ({"url": f"http://{host}/fw/page.html"}, foreign),
        ({"url": f"https://{sibling}/fw/page.html"}, foreign),
        ({"url": f"https://sub.{host}/fw/page.html"}, foreign),
        ({"url": f"wss://{host}/fw/page.html"}, foreign),
        ({"url": "not a url"}, {"err": "korvo_open_window: bad address"}),
        ({"url": "/fw/page.html"}, {"err": "korvo_open_window: bad address"}),
        ({"url": panel.url("x"), "width": "x"},
         {"err": "invalid args `width` for command `korvo_open_window`: expected a number, got string"}),
        ({"url": panel.url("x"), "label": 5},
         {"err": "invalid args `label` for command `korvo_open_window`: expected a string, got number"}),
        ({}, {"err": "invalid args `url` for command `korvo_open_window`: missing required key"}),
    ]
    for args, answer in cases:
        assert panel.open(**args) == answer, args
    assert panel.windows() == {panel.main}
    assert not [r for r in world.requests() if r["path"].startswith("/fw/")]


def test_window_labels_decide_what_its_page_may_call(world, product, panel):
    for label in ("private-x", "korvo-battle-x", None):
        args = {"url": panel.url(label or "default")}
        if label:
            args["label"] = label
        assert panel.open(**args) == {"ok": None}
    assert panel.loaded("private-x")["ready"] == NOT_OWN_READY
    assert panel.loaded("korvo-battle-x")["ready"] == NOT_OWN_READY
    assert panel.loaded("default")["ready"] == {"err": "Command korvo_app_ready not allowed by ACL"}


# A further page that listens for two events (and for a third it drops at
# once) and keeps reporting what reached it: what its handlers got, and every
# event the channel's DOM event brought to the document at all. With ?go=URL
# it leaves for URL once it listens.
LISTENER = r"""<script>
var delivered = [];
document.addEventListener("korvo-shell-event", function (e) { delivered.push(String(e.detail)); });
addEventListener("load", async function () {
  var q = new URLSearchParams(location.search), tag = q.get("tag"), listens = {}, handled = [];
  function settle(p) {
    return p.then(function (v) { return {ok: typeof v}; }, function (e) { return {err: String(e)}; });
  }
  for (var name of ["korvo://update-progress", "board:changed"]) {
    listens[name] = await settle(S.event.listen(name, function (e) { handled.push([e.event, e.payload]); }));
  }
  var gone = await S.event.listen("board:gone", function (e) { handled.push([e.event, e.payload]); })
    .catch(function () { return null; });
  if (gone !== null) await S.event.unlisten("board:gone", gone);
  await kvReport({event: "listening", tag: tag, listens: listens});
  if (q.get("go")) { location.href = q.get("go"); return; }
  for (;;) {
    await new Promise(function (r) { setTimeout(r, 200); });
    await kvReport({event: "heard", tag: tag, handled: handled, delivered: delivered});
  }
});
</script>
"""


def test_events_reach_only_admitted_documents(world, product, panel):
    head = "<!doctype html><meta charset='utf-8'><title>listener</title>" + world.report_js() + LIB
    world.page(product.app_host, "/fw/listen.html", head + LISTENER)
    world.page("other.test", "/fw/listen.html", head + LISTENER)
    away = "https://other.test/fw/listen.html?tag=foreign"
    windows = [("admitted", "private-listen", {}), ("default", None, {}),
               ("leaving", "korvo-battle-away", {"go": away})]
    for tag, label, query in windows:
        args = {"url": panel.url(tag, path="/fw/listen.html", **query)}
        if label:
            args["label"] = label
        assert panel.open(**args) == {"ok": None}, tag

    def listening(tag):
        return wait_until(lambda: [r["data"] for r in world.reports() if r["data"].get("event") == "listening"
                                   and r["data"]["tag"] == tag], 30, f"{tag} to listen")[0]["listens"]
    admitted = {"ok": "number"}
    refused = {"err": "Command plugin:event|listen not allowed by ACL"}
    names = ("korvo://update-progress", "board:changed")
    assert listening("admitted") == dict.fromkeys(names, admitted)
    assert listening("leaving") == dict.fromkeys(names, admitted)
    assert listening("default") == dict.fromkeys(names, refused)
    assert listening("foreign") == dict.fromkeys(names, refused)

    token = "tok-3f9a"
    assert panel.js("""
      await call("plugin:event|emit", {event: "board:changed", payload: {token: "%s"}});
      await call("plugin:event|emit", {event: "board:gone", payload: 1});
      await call("korvo_update_begin", {filename: "x.deb", total: 3});
      return await call("korvo_update_chunk", {data: "QUJD"});
    """ % token) == {"ok": 3}

    def heard(tag):
        return [r["data"] for r in world.reports() if r["data"].get("event") == "heard"
                and r["data"]["tag"] == tag][-1:]
    got = wait_until(lambda: [h for h in heard("admitted") if len(h["handled"]) == 2], 20,
                     "the admitted window's events")[0]
    assert got["handled"] == [["board:changed", {"token": token}],
                              ["korvo://update-progress", {"received": 3, "total": 3, "percent": 100}]]
    assert len(got["delivered"]) == 2
    time.sleep(1)
    for tag in ("default", "foreign"):
        last = wait_until(lambda: heard(tag), 10, f"{tag}'s report")[0]
        assert (last["handled"], last["delivered"]) == ([], []), tag
    assert not [r for r in world.reports() if token in json.dumps(r["data"])
                and r["data"].get("tag") not in (None, "admitted")]


def test_further_windows_keep_webkits_own_permission_handling(world, product, panel):
    main = panel.js("return await probe();", timeout=40)
    assert panel.open(url=panel.url("probe", probe=1), label="private-probe") == {"ok": None}
    further = panel.loaded("probe", timeout=40)["probe"]
    # The main window's hook grants the request: the position is then
    # unavailable (code 2) because the world has no location service. The
    # further window has no hook, and WebKit's default refuses (code 1).
    assert main == "error 2"
    assert further == "error 1"


def instances(world, product):
    """argv of every running shell process in the world."""
    out = {}
    for pid in world.pids():
        try:
            argv = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[:-1]
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == product.shell_binary.name.encode():
            out[pid] = [a.decode() for a in argv]
    return out


def test_open_app_window_starts_one_new_instance(world, product, panel):
    host = product.app_host
    first = instances(world, product)
    assert list(first) == [panel.shell.pid]
    refused = [
        (f"http://{host}{product.panel_path}", "foreign host refused"),
        (f"https://{product.sibling_host}{product.panel_path}", "foreign host refused"),
        ("not a url", "bad address"),
    ]
    for url, text in refused:
        assert panel.call("korvo_open_app_window", {"url": url}) == {"err": text}, url
    assert panel.call("korvo_open_app_window", {}) == {
        "err": "invalid args `url` for command `korvo_open_app_window`: missing required key"}
    assert instances(world, product) == first

    panel.further("/fw/new.html")
    raw = f"https://{host.upper()}:443/fw/x/../new.html?tag=new"
    normalised = f"https://{host}/fw/new.html?tag=new"
    assert panel.call("korvo_open_app_window", {"url": raw}) == {"ok": None}
    new = wait_until(lambda: {p: a for p, a in instances(world, product).items() if p not in first},
                     10, "the new instance")
    assert list(new.values()) == [[str(product.shell_binary), normalised]]
    # It opens its own main window on that address; the first run has no new
    # window, and no further instance came.
    pid = next(iter(new))
    wait_until(lambda: world.windows(pid=pid), 30, "the new instance's window")
    assert panel.loaded("new")["href"] == normalised
    assert panel.windows() == {panel.main}
    assert set(instances(world, product)) == {panel.shell.pid, pid}
