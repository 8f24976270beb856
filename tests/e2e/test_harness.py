"""The test world itself, driven with the benchmark's bare WebKitGTK program."""

import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import save_artifacts
from harness.world import WEBKIT_ENV, World, netns_pids, wait_until

WORLD_RUN = Path(__file__).resolve().parent.parent / "harness" / "world-run"


def start_floor(world, floor, url):
    return world.start([floor, url], env=WEBKIT_ENV)


def test_page_loads_over_tls_and_reports(world, floor, product):
    world.page(product.app_host, product.panel_path,
               "<title>panel</title>" + world.report_js("load", "{ua: navigator.userAgent}"))
    proc = start_floor(world, floor, product.panel_url)

    report = world.wait_report(lambda r: r["data"].get("event") == "load")
    assert report["data"]["href"] == product.panel_url
    assert report["data"]["title"] == "panel"
    assert (report["scheme"], report["host"], report["port"]) == ("https", product.app_host, 443)
    assert report["origin"] == product.platform_origin
    assert report["referer"] == product.panel_url

    page_get = world.wait_request(lambda r: r["method"] == "GET" and r["path"].startswith(product.panel_path))
    assert page_get["path"] == product.panel_url[len(product.platform_origin):]
    assert page_get["host"] == product.app_host and page_get["scheme"] == "https"

    # The program ran with the world's environment, not the caller's.
    env = world.environ_of(proc.pid)
    assert env["HOME"] == str(world.home) and env["DISPLAY"] == ":99"
    assert env["WEBKIT_DISABLE_DMABUF_RENDERER"] == "1"
    assert proc.alive()


def test_window_is_managed_by_openbox(world, floor, product):
    world.page("other.test", "/", "<title>w</title>" + world.report_js("load"))
    proc = start_floor(world, floor, "https://other.test/")
    wid = world.wait_window(pid=proc.pid)
    world.wait_report()

    assert world.title(wid) == "startup-floor"
    assert world.prop(wid, "_NET_WM_PID") == str(proc.pid)
    assert world.geometry(wid)["map_state"] == "IsViewable"
    left, right, top, bottom = world.frame_extents(wid)
    assert top > 0  # openbox draws a title bar
    assert world.wm_state(wid).isdisjoint({"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_FULLSCREEN"})

    world.run(["wmctrl", "-i", "-r", str(wid), "-b", "add,maximized_vert,maximized_horz"], check=True)
    wait_until(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
               <= world.wm_state(wid), 10, "the window to be maximized")
    g = world.geometry(wid)
    left, right, top, bottom = world.frame_extents(wid)
    assert g["width"] + left + right == 1920
    assert g["height"] + top + bottom == 1080

    # Titles come back as UTF-8, quotes and backslashes intact.
    for title in ("ساختوساز", 'a "q" \\ b'):
        world.run(["xdotool", "set_window", "--name", title, str(wid)], check=True)
        assert world.title(wid) == title

    world.close_window(wid)
    assert proc.wait(10) == 0


def test_failure_artifacts(world, floor, tmp_path):
    world.page("other.test", "/", "<title>a</title>" + world.report_js("load"))
    proc = start_floor(world, floor, "https://other.test/")
    world.wait_window(pid=proc.pid)
    world.wait_report()
    noisy = world.start(["sh", "-c", "echo to-stderr >&2; echo to-stdout; exec sleep 60"], name="noisy")
    wait_until(lambda: "to-stderr" in noisy.stderr(), 10, "the noisy program")

    save_artifacts(world, tmp_path)
    assert (tmp_path / "screen.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "to-stderr" in (tmp_path / Path(noisy.stderr_path).name).read_text()
    assert (tmp_path / Path(proc.stderr_path).name).exists()
    assert "other.test" in (tmp_path / "reports.jsonl").read_text()
    assert "GET" in (tmp_path / "requests.jsonl").read_text()


HANDLER = '''
def handle(req):
    if req.path_only == "/api/who":
        if req.header("Authorization") != "Bearer s3cret-value":
            return {"status": 401, "headers": {"Access-Control-Allow-Origin": "*"}, "body": {"error": "who"}}
        return 200, {"X-Seen": "yes"}, {"ok": True}
    if req.path_only == "/api/slow":
        return {"delay": 0.6, "status": 200, "body": "slow"}
    if req.path_only == "/api/hang":
        return {"hang": True}
    return None
'''

PROBE = """<title>probe</title>%s<script>
async function probe() {
  const out = {event: 'probe'};
  let r = await fetch('/api/who');
  out.anon = [r.status, await r.json()];
  r = await fetch('/api/who', {headers: {Authorization: 'Bearer s3cret-value'}});
  out.auth = [r.status, r.headers.get('X-Seen'), await r.json()];
  const t0 = performance.now();
  r = await fetch('/api/slow');
  out.slow = [r.status, await r.text(), performance.now() - t0];
  const t1 = performance.now();
  try { await fetch('/api/hang', {signal: AbortSignal.timeout(1500)}); out.hang = ['answered']; }
  catch (e) { out.hang = [e.name, performance.now() - t1]; }
  r = await fetch('/missing.html');
  out.missing = r.status;
  r = await fetch('/data.json');
  out.json = [r.headers.get('Content-Type'), await r.json()];
  kvReport(out);
}
addEventListener('load', () => probe().catch(e => kvReport({event: 'probe', error: String(e)})));
</script>"""


def test_handler_answers_delays_and_hangs(world, floor, product):
    world.set_handler(HANDLER)
    world.page(product.app_host, "/probe", PROBE % world.report_js())
    world.page(product.app_host, "/data.json", '{"k": [1, 2]}')
    start_floor(world, floor, world.url(product.app_host, "/probe"))

    data = world.wait_report(lambda r: r["data"].get("event") == "probe", timeout=30)["data"]
    assert "error" not in data, data
    assert data["anon"] == [401, {"error": "who"}]
    assert data["auth"] == [200, "yes", {"ok": True}]
    assert data["slow"][:2] == [200, "slow"] and data["slow"][2] >= 550
    assert data["hang"][0] in ("TimeoutError", "AbortError") and data["hang"][1] >= 1400
    assert data["missing"] == 404
    assert data["json"] == ["application/json; charset=utf-8", {"k": [1, 2]}]

    # The hanging request was taken and logged; no Authorization value was.
    assert world.wait_request(lambda r: r["path"] == "/api/hang")
    authed = [r for r in world.requests() if "authorization" in r["headers"]]
    assert authed and all(r["headers"]["authorization"] == "<redacted>" for r in authed)
    assert "s3cret-value" not in (world.root / "requests.jsonl").read_text()


def test_names_resolve_inside_the_world_only(make_world, product):
    w = make_world(hosts=["extra.example"])
    probe = ("import socket,sys\n"
             "for h in sys.argv[1:]:\n"
             "  try: print(h, socket.getaddrinfo(h, 443, type=socket.SOCK_STREAM, flags=socket.AI_ADDRCONFIG)[0][4][0])\n"
             "  except socket.gaierror: print(h, '-')\n")
    names = [product.app_host, product.sibling_host, "evil" + product.platform_domain,
             "deep.sub." + product.platform_domain, "frame.other.test", "extra.example",
             "not-in-world.test"]
    inside = dict(line.split() for line in
                  w.run([sys.executable, "-c", probe, *names], check=True).stdout.splitlines())
    assert inside == {**{n: "127.0.0.1" for n in names[:-1]}, "not-in-world.test": "-"}

    # Added hosts are in the certificate; every port answers.
    w.page("extra.example", "/x.txt", "extra")
    for url in ("https://extra.example/x.txt", "https://extra.example:8443/x.txt",
                "http://extra.example/x.txt"):
        r = w.fetch(url)
        assert (r.get("status"), r.get("body")) == (200, "extra"), (url, r)
    # Trust comes from the test CA in the system bundle, nothing else.
    other = w.root / "other-ca.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", str(w.root / "other-ca.key"), "-out", str(other), "-subj",
                    "/CN=other", "-days", "1"], check=True, capture_output=True)
    assert "CERTIFICATE_VERIFY_FAILED" in w.fetch("https://extra.example/x.txt", cafile=str(other))["error"]

    # Outside, nothing changed.
    assert product.app_host not in Path("/etc/hosts").read_text()
    assert w.ca_cert.read_bytes() not in Path("/etc/ssl/certs/ca-certificates.crt").read_bytes()


def test_teardown_leaves_nothing_behind(product, floor):
    with pytest.raises(RuntimeError, match="test body failed"):
        with World(product=product, display=True, keyring=True) as w:
            w.page(product.app_host, "/", w.report_js("load"))
            proc = start_floor(w, floor, w.url(product.app_host))
            w.wait_report()
            netns, root = os.readlink(f"/proc/{proc.pid}/ns/net"), w.root
            names = {_exe(p) for p in w.pids()}
            assert {"startup-floor", "WebKitWebProcess", "WebKitNetworkProcess", "Xvfb", "openbox",
                    "dbus-daemon", "gnome-keyring-daemon"} <= names, names
            raise RuntimeError("test body failed")
    assert netns_pids(netns) == []
    assert not root.exists()


POST_PY = "import sys, urllib.request as u; u.urlopen(sys.argv[1], data=sys.argv[2].encode())"


def test_world_run_passes_exit_code_env_and_keyring(product):
    script = ('test -d "$KORVO_TEST_WORLD/www" && test -f "$KORVO_TEST_CA_BUNDLE" || exit 90\n'
              'case "$HOME" in "$KORVO_TEST_WORLD"/*) ;; *) exit 91;; esac\n'
              'printf v1 | secret-tool store --label=t service s username u || exit 92\n'
              'test "$(secret-tool lookup service s username u)" = v1 || exit 93\n'
              f'python3 -c "$POST" https://{product.sibling_host}/__report \'{{"from": "world-run"}}\' || exit 94\n'
              'grep -q world-run "$KORVO_TEST_WORLD/reports.jsonl" || exit 95\n'
              'exit 7\n')
    r = subprocess.run([sys.executable, WORLD_RUN, "--build", product.binary_dir, "--keyring", "--",
                        "sh", "-c", script], capture_output=True, text=True, timeout=60,
                       env={**os.environ, "POST": POST_PY})
    assert r.returncode == 7, r.stderr


def test_world_run_cleans_up_when_killed(product):
    p = subprocess.Popen([sys.executable, WORLD_RUN, "--build", product.binary_dir, "--x11", "--",
                          "sh", "-c", 'echo "$KORVO_TEST_WORLD"; exec sleep 120'],
                         stdout=subprocess.PIPE, text=True)
    root = Path(p.stdout.readline().strip())
    try:
        sleeper = wait_until(lambda: [q for q in os.listdir("/proc") if q.isdigit() and _cmd(q) == "sleep 120"
                                      and _env_has(q, f"KORVO_TEST_WORLD={root}")], 10, "the command")
        netns = os.readlink(f"/proc/{sleeper[0]}/ns/net")
        assert len(netns_pids(netns)) >= 5  # holder, platform, bus, Xvfb, openbox, sleep
        p.send_signal(signal.SIGKILL)
        p.wait()
        wait_until(lambda: not netns_pids(netns), 10, "the world's processes to end")
    finally:
        p.kill()
        p.wait()
        shutil.rmtree(root, ignore_errors=True)


def _exe(pid):
    try:
        return Path(os.readlink(f"/proc/{pid}/exe")).name
    except OSError:
        return ""


def _cmd(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode().strip()
    except OSError:
        return ""


def _env_has(pid, item):
    try:
        return item.encode() in Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    except OSError:
        return False
