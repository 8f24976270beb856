"""Shared sign-in in the running shell: the start-up hand-off, the page's
sign-in commands, and a sign-out made elsewhere reaching this shell."""

import json
import os
import time
import urllib.parse

from test_signin_cli import store_tool

ELSEWHERE = ("[korvo-signin] signed out elsewhere: clearing this app's cookies and showing the "
             "sign-in wall")

# Reports each load with its cookies, sets a cookie, and runs window.KV_STEPS
# (a list of [command, args]) when the address asks for it with "run=1".
PAGE = r"""<!doctype html><title>p</title>%(report)s<script>
var loadInfo = {event: "load", href: location.href, cookie: document.cookie,
                panel: window.__KV_PANEL_URL};
kvReport(loadInfo);
document.cookie = "kv=1; path=/; max-age=3600; Secure";
if (/[?&]run=1/.test(location.search)) (async function () {
  var out = [];
  for (var s of %(steps)s) {
    try { out.push({ok: await window.__KORVO_SHELL__.invoke(s[0], s[1] || {})}); }
    catch (e) { out.push({err: String(e)}); }
  }
  kvReport({event: "steps", out: out});
})();
</script>"""


class Shell:
    def __init__(self, world, product, steps=()):
        self.world, self.product = world, product
        self.tool = store_tool(product)
        world.set_handler(product.source_dir / "tests/signin/platform_handler.py")
        self.page(product.panel_path, steps)
        self.proc = None

    def page(self, path, steps=()):
        self.world.page(self.product.app_host, path,
                        PAGE % {"report": self.world.report_js(), "steps": json.dumps(list(steps))})

    def start(self, args=(), env=None):
        self.proc = self.world.start_shell(list(args), env=env)
        return self.proc

    def loads(self):
        return [r["data"] for r in self.world.reports() if r["data"].get("event") == "load"]

    def wait_load(self, n, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            got = self.loads()
            if len(got) >= n:
                return got[n - 1]
            time.sleep(0.05)
        raise AssertionError(f"no load #{n}; loads so far: {self.loads()}")

    def store(self, user, refresh):
        assert self.world.run([self.tool, "put", user, refresh]).returncode == 0

    def stored(self):
        r = self.world.run([self.tool, "get"])
        return json.loads(r.stdout) if r.returncode == 0 else None

    def signout_elsewhere(self):
        r = self.world.run([self.product.shell_binary, "--korvo-signout"])
        assert r.returncode == 0, r.stderr

    def signin_lines(self):
        return [line for line in self.proc.stderr().splitlines() if line.startswith("[korvo-signin] ")]


def test_handoff_opens_the_window_on_the_handoff_page(world, product):
    shell = Shell(world, product)
    shell.page("/api/sso/session")
    shell.store("u9", "rt-stored-good-000001")
    start = product.panel_url + "&deep=a/b"
    shell.start([start])
    first = shell.wait_load(1)
    expected = (product.platform_origin + "/api/sso/session?ticket=tkt-handoff-0123%2B%2F%3D%3F&next="
                + urllib.parse.quote(start[len(product.platform_origin):], safe=""))
    assert first["href"] == expected
    assert first["panel"] == start  # the start address, never the hand-off address
    assert shell.signin_lines() == ["[korvo-signin] start: shared session \u2192 ticket hand-off"]
    assert shell.stored()["refresh_token"] == "rt-renewed-0123456789"
    assert [r["path"] for r in world.requests() if r["path"].startswith("/api/")][:2] == [
        "/api/auth/refresh", "/api/sso/ticket"]
    assert "tkt-handoff" not in shell.proc.stderr()


def test_switch_off_opens_the_start_address_and_ignores_signouts(world, product):
    shell = Shell(world, product)
    shell.store("u9", "rt-stored-good-000001")
    shell.start(env={"KORVO_SHARED_SIGNIN": "0"})
    assert shell.wait_load(1)["href"] == product.panel_url
    shell.signout_elsewhere()
    time.sleep(2.5)
    assert len(shell.loads()) == 1
    assert shell.signin_lines() == ["[korvo-signin] start: off"]


def test_signout_elsewhere_clears_cookies_and_reloads_the_start_address(world, product):
    shell = Shell(world, product)
    start = product.panel_url + "&from=cli"
    shell.start([start])
    assert shell.wait_load(1)["cookie"] == ""
    time.sleep(0.5)  # the page has set its cookie
    shell.signout_elsewhere()  # another shell's sign-out everywhere
    reload = shell.wait_load(2, timeout=5)
    assert reload["href"] == start
    assert reload["cookie"] == ""
    time.sleep(2.5)  # the next ticks find nothing new
    assert len(shell.loads()) == 2
    assert shell.signin_lines() == ["[korvo-signin] start: own sign-in (no-record)", ELSEWHERE]


def test_page_commands_mint_share_state_and_forget_here(world, product):
    steps = [["korvo_signin_state"], ["korvo_signin_mint", {"access": "good"}],
             ["korvo_signin_state"], ["korvo_signin_share", {"ticket": "adopt-ok-000000001"}],
             ["korvo_signin_mint", {"access": " \t"}], ["korvo_signin_mint", {}],
             ["korvo_signin_forget_here"], ["korvo_signin_state"]]
    shell = Shell(world, product, steps)
    shell.start([product.panel_url + "&run=1"])
    assert shell.wait_load(1)["cookie"] == ""
    out = world.wait_report(lambda r: r["data"].get("event") == "steps")["data"]["out"]
    assert out[:5] == [{"ok": {"signed_in": False}}, {"ok": True}, {"ok": {"signed_in": True}},
                       {"ok": True}, {"err": "bad-token"}]
    assert "access" in out[5]["err"] and "korvo_signin_mint" in out[5]["err"]
    assert out[6] == {"ok": True}
    # forget-here loads PANEL_URL with its cookies gone, and only once.
    reload = shell.wait_load(2)
    assert reload["href"] == product.panel_url
    assert reload["cookie"] == ""
    assert shell.stored() is None
    time.sleep(2.5)
    assert len(shell.loads()) == 2
    assert shell.signin_lines() == [
        "[korvo-signin] start: own sign-in (no-record)", "[korvo-signin] mint: shared record written",
        "[korvo-signin] adopt: shared record written", "[korvo-signin] mint: bad-token",
        "[korvo-signin] forget: record removed", "[korvo-signin] forget: this app clears its cookies now"]
    stderr = shell.proc.stderr()
    for secret in ("tkt-good-0123456789", "rt-minted-0123456789", "rt-adopted-0123456789"):
        assert secret not in stderr


def test_forget_from_the_page_is_followed_by_this_shells_watcher(world, product):
    shell = Shell(world, product, [["korvo_signin_forget"]])
    shell.store("u9", "rt-stored-500-000001")  # kept by a hand-off that fails offline
    start = product.panel_url + "&run=1"
    shell.start([start])
    shell.wait_load(1)
    out = world.wait_report(lambda r: r["data"].get("event") == "steps")["data"]["out"]
    shell.page(product.panel_path)  # the reload only reports
    assert out == [{"ok": True}]
    reload = shell.wait_load(2, timeout=5)
    assert reload["href"] == start
    assert reload["cookie"] == ""
    assert shell.stored() is None
    assert shell.signin_lines()[:3] == ["[korvo-signin] start: own sign-in (offline)",
                                        "[korvo-signin] forget: record removed", ELSEWHERE]


# The sign-in API, plus a redirect from any host to a start-host address that never answers.
PENDING_HANDLER = r'''
import importlib.util
_spec = importlib.util.spec_from_file_location("signin_api", %(api)r)
_api = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_api)

def handle(req):
    if req.path_only == "/bounce":
        return 302, {"Location": %(target)r}, ""
    if req.host == %(app)r and req.path_only == "/never":
        return {"hang": True}
    return _api.handle(req)
'''


def test_a_pending_redirect_to_the_start_host_is_not_the_own_page(world, product):
    """A platform sub-domain page (admitted by the access check, not the own
    page) starts a navigation that is redirected to the start host and never
    answers; its calls are still judged by its own address."""
    shell = Shell(world, product)
    world.set_handler(PENDING_HANDLER % {
        "api": str(product.source_dir / "tests/signin/platform_handler.py"),
        "target": product.platform_origin + "/never", "app": product.app_host})
    deep = f"deep.sub.{product.platform_domain}"
    world.page(product.app_host, product.panel_path,
               f"<script>location.href = 'https://{deep}/deep.html';</script>")
    world.page(deep, "/deep.html", world.report_js() + r"""<script>
    addEventListener("load", async function () {
      var S = window.__KORVO_SHELL__, out = {};
      async function settle(name, args) {
        try { return {ok: await S.invoke(name, args || {})}; } catch (e) { return {err: String(e)}; }
      }
      out.before = await settle("korvo_app_ready");
      location.href = "/bounce";
      await new Promise(function (r) { setTimeout(r, 1500); });  // redirected, still pending
      out.ready = await settle("korvo_app_ready");
      out.gate = await settle("korvo_gate_show");
      out.state = await settle("korvo_signin_state");
      out.mint = await settle("korvo_signin_mint", {access: "good"});
      out.href = location.href;
      kvReport(Object.assign({event: "pending"}, out));
    });
    </script>""")
    shell.start()
    world.wait_request(lambda r: r["host"] == product.app_host and r["path"] == "/never")
    got = world.wait_report(lambda r: r["data"].get("event") == "pending", timeout=30)["data"]
    not_own_ready = {"err": "ready: not the application's own page"}
    assert got == {"event": "pending", "before": not_own_ready, "ready": not_own_ready,
                   "gate": {"err": "gate: not the application's own page"},
                   "state": {"err": "no"}, "mint": {"err": "no"},
                   "href": f"https://{deep}/deep.html"}
    assert shell.stored() is None
    assert not any(line.startswith("[korvo-signin] mint") for line in shell.signin_lines())
    assert not any(r["path"].startswith("/api/sso/") for r in world.requests())


# Starts `count` mint calls whose ticket request the platform answers late,
# then asks for the window to come to the front, and reports the order in
# which the answers came.
SLOW_CALLS = r"""<!doctype html><title>p</title>%(report)s<script>
(async function () {
  var order = [], invoke = window.__KORVO_SHELL__.invoke;
  var note = function (name) { return function () { order.push(name); }; };
  var slow = [];
  for (var i = 0; i < %(count)d; i++)
    slow.push(invoke("korvo_signin_mint", {access: "slow4"}).then(note("mint"), note("mint")));
  await new Promise(function (ok) { setTimeout(ok, 300); });
  await invoke("korvo_window_ctl", {op: "front"}).then(note("window"), note("window"));
  await Promise.all(slow);
  kvReport({event: "order", order: order});
})();
</script>"""


def test_window_command_is_answered_while_slow_signin_calls_are_in_flight(world, product):
    Shell(world, product)
    count = (os.cpu_count() or 2) + 2  # more calls than the runtime has workers
    world.page(product.app_host, product.panel_path,
               SLOW_CALLS % {"report": world.report_js(), "count": count})
    world.start_shell()
    order = world.wait_report(lambda r: r["data"].get("event") == "order", timeout=30)["data"]["order"]
    assert order[0] == "window"
    assert order.count("mint") == count
