"""The shell's built-in plugins called by the panel page through
window.__KORVO_SHELL__.invoke("plugin:<name>|<command>"), on the real shell in
a test world: answers of app, path, window, webview, event, image, resources
and menu commands, the commands the capability set refuses, the missing tray
plugin, the maximise toggle, a window menu bar and a pop-up menu chosen from
the keyboard."""

import json
import re
import time

from harness.world import wait_until

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}

# Commands without dependencies: name -> [key, args].
SIMPLE = {
    "version": ["plugin:app|version", {}],
    "name": ["plugin:app|name", {}],
    "shell_version": ["plugin:app|shell_version", {}],
    "identifier": ["plugin:app|identifier", {}],
    "join": ["plugin:path|join", {"paths": ["/a/b", "../c", "d.txt"]}],
    "basename": ["plugin:path|basename", {"path": "/x/y/report.pdf", "ext": ".pdf"}],
    "app_config": ["plugin:path|resolve_directory", {"directory": "AppConfig"}],
    "bad_dir": ["plugin:path|resolve_directory", {"directory": "Secrets"}],
    "title": ["plugin:window|title", {}],
    "is_maximized": ["plugin:window|is_maximized", {}],
    "inner_size": ["plugin:window|inner_size", {}],
    "windows": ["plugin:window|get_all_windows", {}],
    "monitor": ["plugin:window|current_monitor", {}],
    "no_window": ["plugin:window|title", {"label": "nowhere"}],
    "webviews": ["plugin:webview|get_all_webviews", {}],
    "devtools": ["plugin:webview|internal_toggle_devtools", {}],
    "from_path": ["plugin:image|from_path", {"path": "/etc/passwd"}],
    "shell_event": ["plugin:event|emit", {"event": "korvo://update-progress", "payload": {}}],
    "bad_event": ["plugin:event|emit", {"event": "x');alert(1);('", "payload": 1}],
    "set_size": ["plugin:window|set_size", {"width": 10, "height": 10}],
    "app_hide": ["plugin:app|app_hide", {}],
    "print": ["plugin:webview|print", {}],
    "tray": ["plugin:tray|new", {}],
    "unknown_plugin": ["plugin:nothing|x", {}],
}

PAGE = r"""<title>panel</title>
<script>
var S = window.__KORVO_SHELL__;
var SIMPLE = %(simple)s;
window.__marker = "kept";
function settle(p) {
  return Promise.resolve(p).then(function (v) { return { ok: v === undefined ? null : v }; },
                                 function (e) { return { err: String(e) }; });
}
function call(cmd, args) { return settle(S.invoke(cmd, args)); }
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
function nextEvent(name, ms) {
  return new Promise(function (resolve) {
    var done = false;
    S.event.listen(name, function (e) { if (!done) { done = true; resolve(e.payload); } });
    setTimeout(function () { if (!done) { done = true; resolve("timeout"); } }, ms);
  });
}
async function made(cmd, args) { var a = await call(cmd, args); return a.ok ? a.ok.rid : a; }

async function stage1() {
  var r = {};
  for (var k in SIMPLE) r[k] = await call(SIMPLE[k][0], SIMPLE[k][1]);

  var got = nextEvent("board:changed", 5000);
  r.emit = await call("plugin:event|emit", { event: "board:changed", payload: { n: 1 } });
  r.emitted = await got;
  var gotTo = nextEvent("to-main", 5000);
  r.emit_to = await call("plugin:event|emit_to", { target: "main", event: "to-main", payload: "hi" });
  r.emitted_to = await gotTo;

  var img = await made("plugin:image|new", { rgba: [1, 2, 3, 4, 250, 251, 252, 253], width: 2, height: 1 });
  r.image_size = await call("plugin:image|size", { rid: img });
  r.image_rgba = await call("plugin:image|rgba", { rid: img });
  r.close = await call("plugin:resources|close", { rid: img });
  r.close_again = await call("plugin:resources|close", { rid: img });
  r.size_after_close = await call("plugin:image|size", { rid: img });

  var menu = await made("plugin:menu|new", { kind: "Submenu", text: "File" });
  var open = await made("plugin:menu|new", { kind: "MenuItem", id: "open", text: "Open" });
  r.append = await call("plugin:menu|append", { rid: menu, items: [open] });
  r.items = await call("plugin:menu|items", { rid: menu });
  r.item_rid = open;
  r.text = await call("plugin:menu|text", { rid: open });
  return r;
}

async function stage2() {
  var r = {};
  r.toggle = await call("plugin:window|internal_toggle_maximize", {});
  for (var i = 0; i < 100; i++) {
    r.unmaximized = await call("plugin:window|is_maximized", {});
    if (r.unmaximized.ok === false) break;
    await sleep(50);
  }
  r.before_bar = await call("plugin:webview|webview_position", {});
  var item = await made("plugin:menu|new", { kind: "MenuItem", id: "quit", text: "Quit" });
  var file = await made("plugin:menu|new", { kind: "Submenu", text: "File", items: [item] });
  var bar = await made("plugin:menu|new", { kind: "Menu", items: [file] });
  r.set_bar = await call("plugin:menu|set_as_window_menu", { rid: bar });
  for (var j = 0; j < 100; j++) {
    r.after_bar = await call("plugin:webview|webview_position", {});
    if (r.after_bar.ok && r.after_bar.ok.y > 0) break;
    await sleep(50);
  }
  r.marker = window.__marker;

  var pick = await made("plugin:menu|new", { kind: "MenuItem", id: "pick-me", text: "Pick me" });
  var popup = await made("plugin:menu|new", { kind: "Menu", items: [pick] });
  var chosen = nextEvent("korvo://menu-event", 20000);
  r.popup = await call("plugin:menu|popup", { rid: popup });
  await kvReport({ event: "popped" });
  r.menu_event = await chosen;
  return r;
}

async function waitGo() {
  for (;;) {
    var res = await fetch("/go", { cache: "no-store" }).catch(function () { return null; });
    if (res && res.ok) return;
    await sleep(100);
  }
}

addEventListener("load", async function () {
  await kvReport({ event: "stage1", results: await stage1() });
  await waitGo();
  await kvReport({ event: "stage2", results: await stage2() });
});
</script>
"""


def app_constant(product, name):
    """A constant of the application context as its source writes it."""
    text = (product.source_dir / "app/app_context.h").read_text()
    return re.search(rf'\b{name} = "([^"]*)"', text).group(1)


def results(world, event, timeout=30):
    return world.wait_report(lambda r: r["data"].get("event") == event, timeout)["data"]["results"]


def test_plugin_commands(world, product):
    world.page(product.app_host, product.panel_path,
               world.report_js() + PAGE % {"simple": json.dumps(SIMPLE)})
    shell = world.start_shell()
    r = results(world, "stage1")
    wid = world.wait_window(pid=shell.pid)

    assert r["version"] == {"ok": app_constant(product, "VERSION")}
    assert r["name"] == {"ok": app_constant(product, "PRODUCT_NAME")}
    assert r["shell_version"] == {"ok": "1.0.0"}
    assert r["identifier"] == {"ok": product.app_identifier}
    assert r["join"] == {"ok": "/a/c/d.txt"}
    assert r["basename"] == {"ok": "report"}
    assert r["app_config"] == {"ok": f"{world.home}/.config/{product.app_identifier}"}
    assert r["bad_dir"] == {"err": "unknown path: Secrets"}

    assert r["title"] == {"ok": "Construction"}
    assert r["is_maximized"] == {"ok": True}
    geometry = world.geometry(wid)
    assert r["inner_size"] == {"ok": {"width": geometry["width"], "height": geometry["height"]}}
    assert r["windows"] == {"ok": ["main"]}
    assert r["monitor"]["ok"]["scaleFactor"] == 1
    assert r["monitor"]["ok"]["size"]["width"] >= geometry["width"]
    assert r["no_window"] == {"err": "window not found: nowhere"}
    assert r["webviews"] == {"ok": [{"label": "main", "windowLabel": "main"}]}
    assert r["devtools"] == {"err": "devtools are not enabled"}
    assert "local paths" in r["from_path"]["err"]
    assert r["shell_event"] == {"err": "events under korvo:// are sent by the shell only"}
    assert r["bad_event"]["err"].startswith("invalid event name")

    assert r["emit"] == {"ok": None} and r["emitted"] == {"n": 1}
    assert r["emit_to"] == {"ok": None} and r["emitted_to"] == "hi"

    assert r["image_size"] == {"ok": {"width": 2, "height": 1}}
    assert r["image_rgba"] == {"ok": [1, 2, 3, 4, 250, 251, 252, 253]}
    assert r["close"] == {"ok": None}
    assert r["close_again"]["err"].startswith("resource not found")
    assert r["size_after_close"]["err"].startswith("resource not found")

    assert r["append"] == {"ok": None}
    assert r["items"] == {"ok": [{"rid": r["item_rid"], "kind": "MenuItem", "id": "open"}]}
    assert r["text"] == {"ok": "Open"}

    for name in ("set_size", "app_hide", "print"):
        assert r[name] == {"err": f"Command {SIMPLE[name][0]} not allowed by ACL"}, name
    assert r["tray"] == {"err": "plugin tray not found"}
    assert r["unknown_plugin"] == {"err": "Command plugin:nothing|x not allowed by ACL"}

    # The maximise toggle, a menu bar above the webview and a pop-up menu.
    assert MAXIMIZED <= world.wm_state(wid)
    world.page(product.app_host, "/go", "go")
    world.wait_report(lambda rep: rep["data"].get("event") == "popped", 30)
    time.sleep(0.5)  # the pop-up maps and takes the keyboard
    world.x("xdotool", "key", "Down", "Return")
    r = results(world, "stage2")

    assert r["toggle"] == {"ok": None}
    assert r["unmaximized"] == {"ok": False}
    wait_until(lambda: not (MAXIMIZED & world.wm_state(wid)), 10, "the window unmaximised")
    assert r["before_bar"] == {"ok": {"x": 0, "y": 0}}
    assert r["set_bar"] == {"ok": None}
    assert r["after_bar"]["ok"]["y"] > 0
    assert r["marker"] == "kept"  # the page lived on when the webview moved under the bar
    assert r["popup"] == {"ok": None}
    assert r["menu_event"] == {"id": "pick-me"}

    world.close_window(wid)
    assert shell.wait(10) == 0
