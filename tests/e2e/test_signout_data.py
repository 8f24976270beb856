"""A sign-out leaves none of the user's website data on disk, whichever shells
ran, ended or were killed, and no later start gets any of it back; a running
shell's folder is never touched by another."""

import os
import secrets
import time

import pytest

from harness.world import is_zombie, wait_until

# Serves each file /app/once-* to one request only, so that a page stores a
# value or calls a command once, however often it reloads. A value also comes
# back as the cookie "kv-<who>", set by the platform.
HANDLER = r'''
import os

def handle(req):
    if not req.path_only.startswith("/app/once-"):
        return None
    path = os.path.join(str(req.world), "www", req.host, req.path_only.lstrip("/"))
    try:
        os.rename(path, path + ".taken")
    except OSError:
        return {"status": 404, "body": "none"}
    with open(path + ".taken") as f:
        body = f.read()
    os.unlink(path + ".taken")
    headers = {"Content-Type": "text/plain"}
    if req.path_only.startswith("/app/once-value-"):
        who = req.path_only[len("/app/once-value-"):]
        headers["Set-Cookie"] = "kv-" + who + "=" + body + "; Path=/; Max-Age=3600; Secure"
    return 200, headers, body
'''

# Reports at load what it can read (cookies, local and session storage,
# IndexedDB), then polls for a value to store and for a command to call. A
# page loaded without "who" (the panel address itself) reports as "panel".
PAGE = r"""<!doctype html><title>p</title>%(report)s<script>
var who = new URLSearchParams(location.search).get("who") || "panel";
function items(s) {
  var out = [];
  for (var i = 0; i < s.length; i++) out.push(s.key(i) + "=" + s.getItem(s.key(i)));
  return out;
}
function request(r) {
  return new Promise(function (ok, bad) {
    r.onsuccess = function () { ok(r.result); };
    r.onerror = function () { bad(r.error); };
  });
}
async function idb() {
  var out = [];
  for (var d of await indexedDB.databases()) {
    var open = indexedDB.open(d.name);
    open.onupgradeneeded = function () { open.result.createObjectStore("s"); };
    var db = await request(open);
    var values = await request(db.transaction("s").objectStore("s").getAll());
    db.close();
    out.push(d.name + ":" + values.join(","));
  }
  return out;
}
async function read() {
  return {cookie: document.cookie, local: items(localStorage), session: items(sessionStorage),
          idb: await idb()};
}
async function store(v) {
  localStorage.setItem("ls", v);
  sessionStorage.setItem("ss", v);
  var open = indexedDB.open("db", 1);
  open.onupgradeneeded = function () { open.result.createObjectStore("s"); };
  var db = await request(open);
  var t = db.transaction("s", "readwrite");
  t.objectStore("s").put(v, "k");
  await new Promise(function (ok, bad) { t.oncomplete = ok; t.onerror = function () { bad(t.error); }; });
  db.close();
}
async function once(name) {
  var r = await fetch("/app/once-" + name + "-" + who, {cache: "no-store"});
  return r.status === 200 ? await r.text() : null;
}
(async function () {
  await kvReport({event: "load", who: who, state: await read()});
  for (;;) {
    var v = await once("value");
    if (v !== null) {
      var error = null;
      try { await store(v); } catch (e) { error = String(e); }
      await kvReport({event: "stored", who: who, value: v, error: error, state: await read()});
    }
    var command = await once("call");
    if (command !== null) {
      var out;
      try { out = {ok: await window.__KORVO_SHELL__.invoke(command, {})}; }
      catch (e) { out = {err: String(e)}; }
      await kvReport({event: "called", who: who, out: out});
    }
    await new Promise(function (ok) { setTimeout(ok, 200); });
  }
})();
</script>"""

NOTHING = {"cookie": "", "local": [], "session": [], "idb": []}


def new_value():
    return "kv" + secrets.token_hex(12)


def signin_dir(world):
    h = 0x84222325
    for b in str(world.home).encode():
        h = ((h ^ b) * 0x1B3) & 0xFFFFFFFF
    return os.path.join(world.runtime_dir, "korvo-signin-%08x" % h)


class Shells:
    def __init__(self, world, product):
        self.world, self.product = world, product
        env = world.shell_env()
        self.data = os.path.join(env["XDG_DATA_HOME"], product.app_identifier)
        self.cache = os.path.join(env["XDG_CACHE_HOME"], product.app_identifier)
        self.instances = self.cache + "-instances"
        self.cookies = os.path.join(self.data, "cookies.sqlite")
        world.set_handler(HANDLER)
        world.page(product.app_host, product.panel_path, PAGE % {"report": world.report_js()})
        self.procs = {}

    def events(self, event, who):
        return [r["data"] for r in self.world.reports()
                if r["data"].get("event") == event and r["data"].get("who") == who]

    def start(self, who, env=None):
        self.procs[who] = self.world.start_shell([self.product.panel_url + "&who=" + who], env=env)
        return self.procs[who]

    def wait_load(self, who, n, timeout=20):
        loads = wait_until(lambda: len(self.events("load", who)) >= n and self.events("load", who),
                           timeout, f"load #{n} of shell {who}")
        return loads[n - 1]["state"]

    def once(self, name, who, text):
        path = self.world.www / self.product.app_host / "app" / f"once-{name}-{who}"
        path.write_text(text)

    def store(self, who, value):
        self.once("value", who, value)
        stored = wait_until(lambda: [e for e in self.events("stored", who) if e["value"] == value],
                            20, f"shell {who} to store {value}")[0]
        assert stored["error"] is None, stored
        return stored["state"]

    def call(self, who, command):
        done = len(self.events("called", who))
        self.once("call", who, command)
        return wait_until(lambda: self.events("called", who)[done:], 20, f"{command} in {who}")[0]["out"]

    def end(self, who, how):
        """Closes a shell's window as a user does, or kills the shell; returns
        once the shell and the processes it started have ended."""
        proc = self.procs.pop(who)
        rest = proc.tree()[1:]
        if how == "closed":
            self.world.close_window(self.world.wait_window(pid=proc.pid))
            assert proc.wait(15) == 0
        else:
            proc.kill()
            proc.wait(5)
        wait_until(lambda: all(is_zombie(p) for p in rest), 15, f"the processes of shell {who} to end")

    def holding(self, value, roots=None):
        """Every file under the data, cache and instances folders (or `roots`)
        that holds the value, in UTF-8 or UTF-16."""
        needles = [value.encode(enc) for enc in ("utf-8", "utf-16-le", "utf-16-be")]
        found = []
        for root in roots or (self.data, self.cache, self.instances):
            for folder, _, files in os.walk(root):
                for name in files:
                    path = os.path.join(folder, name)
                    try:
                        with open(path, "rb") as f:
                            content = f.read()
                    except OSError:
                        continue
                    if any(n in content for n in needles):
                        found.append(path)
        return sorted(found)

    def wait_on_disk(self, value, root):
        """Waits until the value is in the cookie database and in a file of
        the website data under root."""
        wait_until(lambda: self.cookies in self.holding(value)
                   and [p for p in self.holding(value, [root]) if p != self.cookies],
                   20, f"{value} to reach the disk under {root}")

    def private_folder(self):
        (name,) = os.listdir(self.instances)
        return os.path.join(self.instances, name)

    def cookies_sent(self, who):
        """The Cookie headers of the requests of the shell started as `who`."""
        return [r["headers"].get("cookie") for r in self.world.requests()
                if f"who={who}" in r["path"] or r["path"].startswith(f"/app/once-value-{who}")]


def sign_out(shells, method, live):
    world, product = shells.world, shells.product
    if method == "cli":
        r = world.run([product.shell_binary, "--korvo-signout"])
        assert r.returncode == 0, r.stderr
    elif method == "elsewhere":
        # Another desktop shell of the platform signed out: it raised the marker.
        os.makedirs(signin_dir(world), exist_ok=True)
        with open(os.path.join(signin_dir(world), "signed-out-at"), "w") as f:
            f.write("%d\n" % (time.time() * 1000 + 1000))
    else:
        assert shells.call(live, "korvo_signin_" + method) == {"ok": False}


# (which shell ended before the sign-out and how, the sign-out): the owner of
# the identifier's folders while a second shell runs in a private folder; a
# second shell while the owner runs; the only shell.
CASES = [
    ("owner", "closed", "cli"),
    ("owner", "killed", "elsewhere"),
    ("private", "closed", "forget"),
    ("private", "killed", "forget_here"),
    ("alone", "closed", "cli"),
]


@pytest.mark.parametrize("ended,how,method", CASES)
def test_a_signout_leaves_no_website_data_of_any_shell(world, product, ended, how, method):
    shells = Shells(world, product)
    value = new_value()
    shells.start("A")
    shells.wait_load("A", 1)
    if ended == "private":
        shells.start("B")
        shells.wait_load("B", 1)
        shells.store("B", value)
        shells.wait_on_disk(value, shells.private_folder())
        ended_who, live = "B", "A"
    else:
        shells.store("A", value)
        shells.wait_on_disk(value, shells.data)
        if ended == "owner":
            shells.start("B")
            assert shells.wait_load("B", 1)["cookie"] == "kv-A=" + value  # the database is shared
        ended_who, live = "A", ("B" if ended == "owner" else None)
    shells.end(ended_who, how)

    sign_out(shells, method, live)
    if live:
        reloaded = "panel" if method == "forget_here" else live
        n = 2 if method != "forget_here" else 1
        assert shells.wait_load(reloaded, n, timeout=10) == NOTHING
    assert shells.holding(value) == []

    shells.start("C")
    assert shells.wait_load("C", 1) == NOTHING
    wait_until(lambda: len(shells.cookies_sent("C")) > 1, 10, "the page's first poll")
    assert not any(shells.cookies_sent("C")), shells.cookies_sent("C")

    if live:
        # The shell that cleared still stores, and a later start gets its cookie.
        again = new_value()
        shells.store(reloaded, again)
        shells.start("D")
        assert shells.wait_load("D", 1)["cookie"] == f"kv-{reloaded}={again}"
        assert f"kv-{reloaded}={again}" in shells.cookies_sent("D")


def test_no_running_shells_folder_is_touched_by_another_start_or_signout(world, product):
    shells = Shells(world, product)
    off = {"KORVO_SHARED_SIGNIN": "0"}  # these two never clear their own data
    values = {"A": new_value(), "B": new_value()}
    shells.start("A", env=off)
    shells.wait_load("A", 1)
    shells.store("A", values["A"])
    shells.start("B", env=off)
    shells.wait_load("B", 1)
    shells.store("B", values["B"])
    private = shells.private_folder()
    folders = {"A": shells.data, "B": private}
    for who, folder in folders.items():
        shells.wait_on_disk(values[who], folder)
    locks = {who: os.stat(os.path.join(folder, "owner.lock")).st_ino for who, folder in folders.items()}

    def website_data_kept():
        for who, folder in folders.items():
            assert os.stat(os.path.join(folder, "owner.lock")).st_ino == locks[who]
            assert [p for p in shells.holding(values[who], [folder]) if p != shells.cookies], who

    shells.start("C")
    shells.wait_load("C", 1)
    website_data_kept()
    sign_out(shells, "cli", None)
    assert shells.wait_load("C", 2, timeout=10) == NOTHING
    website_data_kept()
    # The cookie database is emptied as a whole; the running shells keep their
    # own cookies in memory and go on storing.
    assert shells.cookies not in shells.holding(values["A"]) + shells.holding(values["B"])
    for who in "AB":
        assert shells.store(who, new_value())["local"] != []


def test_a_second_shell_without_a_private_folder_keeps_nothing_on_disk(world, product):
    shells = Shells(world, product)
    shells.start("A")
    shells.wait_load("A", 1)
    shells.store("A", new_value())
    os.makedirs(os.path.dirname(shells.instances), exist_ok=True)
    with open(shells.instances, "w") as f:
        f.write("not a folder")
    shells.start("B")
    assert shells.wait_load("B", 1)["local"] == []  # not the owner's storage
    value = new_value()
    assert shells.store("B", value)["local"] == ["ls=" + value]
    shells.end("B", "closed")
    assert shells.holding(value) == []
