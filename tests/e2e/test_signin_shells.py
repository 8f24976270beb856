"""Several shells of one user at once: a sign-out made elsewhere, or from one
page, leaves no shell's page anything it had stored, and browsing data stays
private to the user."""

import os
import stat
import time

import pytest

from harness.world import wait_until

# Reports what the page can read at load, then stores a cookie, a local and a
# session storage item, an IndexedDB database, a cache and a service worker.
# Storing waits until every other shell has followed the same sign-out, so a
# shell's clear finds the others' reloaded pages still empty. A file
# /app/forget-<who> makes the page call korvo_signin_forget.
PAGE = r"""<!doctype html><title>p</title>%(report)s<script>
var who = new URLSearchParams(location.search).get("who");
function openDb(name) {
  return new Promise(function (ok, bad) {
    var r = indexedDB.open(name, 1);
    r.onupgradeneeded = function () { r.result.createObjectStore("s"); };
    r.onsuccess = function () { r.result.close(); ok(); };
    r.onerror = function () { bad(r.error); };
  });
}
async function read() {
  return {cookie: document.cookie, local: Object.keys(localStorage),
          session: Object.keys(sessionStorage),
          idb: (await indexedDB.databases()).map(function (d) { return d.name; }),
          caches: await caches.keys(),
          workers: (await navigator.serviceWorker.getRegistrations()).length};
}
async function store() {
  document.cookie = "kv-" + who + "=1; path=/; max-age=3600; Secure";
  localStorage.setItem("ls-" + who, "1");
  sessionStorage.setItem("ss-" + who, "1");
  await openDb("db-" + who);
  await (await caches.open("c-" + who)).put("/app/x-" + who, new Response("x"));
  await navigator.serviceWorker.register("/app/sw.js", {scope: "/app/"});
}
(async function () {
  await kvReport({event: "load", who: who, state: await read()});
  await new Promise(function (ok) { setTimeout(ok, %(store_after)d); });
  var error = null;
  try { await store(); } catch (e) { error = String(e); }
  await kvReport({event: "stored", who: who, error: error});
  for (;;) {
    await new Promise(function (ok) { setTimeout(ok, 200); });
    var r = await fetch("/app/forget-" + who, {cache: "no-store"});
    if (r.status !== 200) continue;
    var out;
    try { out = {ok: await window.__KORVO_SHELL__.invoke("korvo_signin_forget", {})}; }
    catch (e) { out = {err: String(e)}; }
    kvReport({event: "forgot", who: who, out: out});
    return;
  }
})();
</script>"""

NOTHING = {"cookie": "", "local": [], "session": [], "idb": [], "caches": [], "workers": 0}


class Shells:
    def __init__(self, world, product, store_after=2500):
        self.world, self.product = world, product
        world.set_handler(product.source_dir / "tests/signin/platform_handler.py")
        world.page(product.app_host, product.panel_path,
                   PAGE % {"report": world.report_js(), "store_after": store_after})
        world.page(product.app_host, "/app/sw.js", "self.addEventListener('fetch', function () {});")
        self.procs = {}

    def events(self, event, who):
        return [r["data"] for r in self.world.reports()
                if r["data"].get("event") == event and r["data"].get("who") == who]

    def start(self, who):
        self.procs[who] = self.world.start_shell([self.product.panel_url + "&who=" + who])
        return self.procs[who]

    def wait_stored(self, who, n):
        stored = wait_until(lambda: len(self.events("stored", who)) >= n and self.events("stored", who),
                            20, f"shell {who} to store #{n}")
        assert stored[n - 1]["error"] is None

    def wait_load(self, who, n, timeout=20):
        loads = wait_until(lambda: len(self.events("load", who)) >= n and self.events("load", who),
                           timeout, f"load #{n} of shell {who}")
        return loads[n - 1]

    def forget_from(self, who):
        path = self.world.www / self.product.app_host / "app" / ("forget-" + who)
        path.write_text("go")
        try:
            return wait_until(lambda: self.events("forgot", who), 20, "the page's forget")[0]["out"]
        finally:
            path.unlink()


def owner_lock_path(world, product):
    return os.path.join(world.shell_env()["XDG_DATA_HOME"], product.app_identifier, "owner.lock")


def folder_mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


@pytest.mark.parametrize("count", [2, 3])
def test_every_shell_reads_nothing_after_a_signout(world, product, count):
    shells = Shells(world, product)
    names = "ABC"[:count]
    for who in names:
        shells.start(who)
        shells.wait_stored(who, 1)
        time.sleep(0.5)  # the shells' watchers tick at different moments
    owner_lock = os.stat(owner_lock_path(world, product))
    for round_no in range(1, 4):
        for who in names:
            shells.wait_stored(who, round_no)
        if round_no == 2:
            assert shells.forget_from("A") == {"ok": False}
        else:
            r = world.run([product.shell_binary, "--korvo-signout"])
            assert r.returncode == 0, r.stderr
        for who in names:
            assert shells.wait_load(who, round_no + 1, timeout=5)["state"] == NOTHING, (round_no, who)
    # The clears left the lock that keeps the folders to one shell in place.
    assert os.stat(owner_lock_path(world, product)).st_ino == owner_lock.st_ino


def test_cookies_of_every_shell_persist_and_folders_are_private(world, product):
    env = world.shell_env()
    data = os.path.join(env["XDG_DATA_HOME"], product.app_identifier)
    cache = os.path.join(env["XDG_CACHE_HOME"], product.app_identifier)
    os.makedirs(data)
    os.chmod(data, 0o755)  # as an earlier version left them
    cookies = os.path.join(data, "cookies.sqlite")
    open(cookies, "w").close()
    os.chmod(cookies, 0o644)
    shells = Shells(world, product, store_after=0)
    for who in "AB":
        shells.start(who)
        shells.wait_stored(who, 1)
    first = shells.wait_load("B", 1)["state"]
    assert first["cookie"] == "kv-A=1"  # the cookie database is shared
    assert first["local"] == [] and first["idb"] == []  # the rest is not
    private = [os.path.join(cache + "-instances", name) for name in os.listdir(cache + "-instances")]
    assert len(private) == 1
    for folder in [data, cache, cache + "-instances", *private]:
        assert folder_mode(folder) == 0o700, folder
    time.sleep(1)  # local storage reaches the disk
    for proc in shells.procs.values():
        proc.stop()

    again = shells.start("C")
    state = shells.wait_load("C", 1)["state"]
    assert sorted(state["cookie"].split("; ")) == ["kv-A=1", "kv-B=1"]
    assert state["local"] == ["ls-A"]  # kept by the shell that held the folders
    assert folder_mode(cookies) == 0o600
    # B's private folder went when C started.
    assert os.listdir(cache + "-instances") == []
    again.stop()
