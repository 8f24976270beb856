"""The real shell in a test world: its main window, the start address it picks
from the command line, the WebKit variables it hands to its web process, how
it ends, and the browsing data it keeps between runs."""

import json
import os
import sys
import urllib.parse
import uuid
from pathlib import Path

import pytest

from harness.product import Product
from harness.world import environ_of, is_zombie, process_tree, wait_until

PERSIAN_TITLE = "\u0633\u0627\u062e\u062a\u200c\u0648\u0633\u0627\u0632"
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
WEBKIT_VARS = ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE")
INSPECTOR_PORT = 9333
# The start address goes back percent-encoded, so that any character it may
# hold (U+2028 too) survives the report log's lines.
PAGE_FACTS = ("{panel: typeof __KV_PANEL_URL == 'string' ? encodeURIComponent(__KV_PANEL_URL) : null, "
              "lang: window.__KV_BOOT_LANG}")


def report_page(world, host, path):
    """A page at https://host/path that reports its address and the two
    values the shell gives it once it has loaded."""
    world.page(host, path, "<title>panel</title>" + world.report_js("load", PAGE_FACTS))


def loaded(world):
    data = world.wait_report(lambda r: r["data"].get("event") == "load")["data"]
    if data.get("panel") is not None:
        data["panel"] = urllib.parse.unquote(data["panel"], errors="strict")
    return data


def web_process_of(pid):
    """pid of the WebKit web process started by the shell `pid`, or None."""
    for p in process_tree(pid):
        try:
            argv0 = Path(f"/proc/{p}/cmdline").read_bytes().split(b"\0")[0]
        except OSError:
            continue
        if os.path.basename(argv0) == b"WebKitWebProcess":
            return p
    return None


# Asks WebKit's own remote inspector (started by WEBKIT_INSPECTOR_HTTP_SERVER,
# nothing of the shell's) to evaluate an expression in the one page it lists,
# once that page has finished loading. Runs inside the world, whose loopback
# the inspector listens on. Prints {"url": listed address, "value": ...}.
INSPECT = r"""
import base64, json, os, re, socket, struct, sys, time, urllib.request
port, expression, timeout = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
deadline = time.monotonic() + timeout

class Socket:
    def __init__(self, path):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=5)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self._recv()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            sys.exit("no websocket: " + head.decode(errors="replace"))

    def _recv(self):
        data = self.s.recv(65536)
        if not data:
            sys.exit("inspector closed the connection")
        return data

    def _take(self, n):
        while len(self.buf) < n:
            self.buf += self._recv()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send(self, obj):
        data = json.dumps(obj).encode()
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n)
                                if n < 65536 else bytes([0x80 | 127]) + struct.pack(">Q", n))
        mask = os.urandom(4)
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        msg = b""
        while True:
            b0, b1 = self._take(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            payload, op = self._take(n), b0 & 0x0F
            if op == 8:
                sys.exit("inspector closed the socket")
            if op in (9, 10):
                continue
            msg += payload
            if b0 & 0x80:
                return json.loads(msg)

def listing():
    try:
        page = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5).read().decode()
    except OSError:
        return None
    found = re.findall(r'targeturl">([^<]*)<.*?(/socket/\d+/\d+/WebPage)', page, re.S)
    return found[0] if len(found) == 1 else None

while True:
    target = listing()
    if target and target[0] not in ("", "about:blank"):
        break
    if time.monotonic() > deadline:
        sys.exit("the inspector lists no page")
    time.sleep(0.1)
url, path = target
ws = Socket(path)
page = None
asked = 0
while True:
    msg = ws.receive()
    if msg.get("method") == "Target.targetCreated":
        page = msg["params"]["targetInfo"]["targetId"]
    elif msg.get("method") == "Target.dispatchMessageFromTarget":
        reply = json.loads(msg["params"]["message"])
        result = reply.get("result", {}).get("result", {})
        if reply.get("id") == asked and result.get("type") == "string":
            value = json.loads(result["value"])
            if value["ready"] == "complete":
                print(json.dumps({"url": url, "value": value["value"]}))
                sys.exit(0)
            if time.monotonic() > deadline:
                sys.exit("the page did not finish loading: " + json.dumps(value))
            time.sleep(0.1)
        elif reply.get("id") == asked:
            sys.exit("evaluation failed: " + json.dumps(reply))
    else:
        continue
    asked += 1
    inner = {"id": asked, "method": "Runtime.evaluate", "params": {
        "expression": "JSON.stringify({ready: document.readyState, value: (" + expression + ")})",
        "returnByValue": True}}
    ws.send({"id": 100000 + asked, "method": "Target.sendMessageToTarget",
             "params": {"targetId": page, "message": json.dumps(inner)}})
"""


def inspect_page(world, expression, timeout=20):
    r = world.run([sys.executable, "-c", INSPECT, str(INSPECTOR_PORT), expression, str(timeout)],
                  timeout=timeout + 15)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def inspectable_shell(world, args):
    return world.start_shell(args, env={"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{INSPECTOR_PORT}"})


@pytest.mark.parametrize("lang, title, boot_lang", [
    ("C", "Construction", ""),
    ("fa_IR.UTF-8", PERSIAN_TITLE, "fa"),
], ids=["C", "fa_IR"])
def test_main_window_opens_maximized_on_the_panel(world, product, lang, title, boot_lang):
    report_page(world, product.app_host, product.panel_path)
    shell = world.start_shell(env={"LANG": lang})

    page = loaded(world)
    assert page["href"] == product.panel_url
    assert page["panel"] == product.panel_url
    assert page["lang"] == boot_lang
    served = world.wait_request(lambda r: r["method"] == "GET" and r["path"].startswith(product.panel_path))
    assert (served["scheme"], served["host"], served["port"]) == ("https", product.app_host, 443)

    wid = world.wait_window(pid=shell.pid)
    assert world.windows(pid=shell.pid) == [wid]
    assert world.title(wid) == title
    wait_until(lambda: MAXIMIZED <= world.wm_state(wid), 10, "the window to be maximized")
    g, (left, right, top, bottom) = world.geometry(wid), world.frame_extents(wid)
    assert (g["width"] + left + right, g["height"] + top + bottom) == (1920, 1080)

    # The window manager's close, as its close button does it: the process ends
    # with 0 and takes its WebKit processes with it.
    web = web_process_of(shell.pid)
    assert web is not None
    world.close_window(wid)
    assert shell.wait(15) == 0
    wait_until(lambda: is_zombie(web), 15, "the web process to end")


# A start address holding what the initialisation script must escape. The
# window loads the parsed address; the page reads back the argument itself.
@pytest.mark.parametrize("suffix", [
    '&q="a\\b"#"\\',
    "&q='x'\t</script>\u2028\u0633#\n\\u0041\\x41",
], ids=["quote-backslash", "controls-separators-unicode"])
def test_start_address_reads_back_unchanged(world, product, suffix):
    start = product.panel_url + suffix
    report_page(world, product.app_host, product.panel_path)
    world.start_shell([start])

    page = loaded(world)
    assert page["panel"] == start
    assert page["href"].startswith(product.panel_url + "&q=")


def _cases(product):
    origin, host, path = product.platform_origin, product.app_host, product.panel_path
    other_path = "/app/other/page.html"
    accepted = {
        # name: (arguments, address the window loads)
        "port": ([f"https://{host}:8443{path}?p=1"], f"https://{host}:8443{path}?p=1"),
        # WebKit keeps the user name and password out of the page's address.
        "user": ([f"https://kv:pw@{host}{path}"], f"{origin}{path}"),
        "path-query-fragment": ([f"{origin}{other_path}?a=1&b=%20#frag"], f"{origin}{other_path}?a=1&b=%20#frag"),
        "host-in-capitals": ([f"https://{host.upper()}{path}?c=1"], f"{origin}{path}?c=1"),
        "first-of-two": ([f"{origin}{path}?first", f"{origin}{path}?second"], f"{origin}{path}?first"),
    }
    ignored = {
        "http": [f"http://{host}{path}?no=1"],
        "other-host": [f"{product.sibling_origin}{path}?no=1"],
        "no-url": ["construction please"],
        "empty": [""],
        "second-argument": ["--verbose", f"{origin}{path}?second"],
    }
    table = [pytest.param(args, args[0], loads, id="accepted-" + name)
             for name, (args, loads) in accepted.items()]
    table += [pytest.param(args, product.panel_url, product.panel_url, id="ignored-" + name)
              for name, args in ignored.items()]
    return table


def pytest_generate_tests(metafunc):
    if metafunc.function.__name__ == "test_start_address_table":
        product = Product.load(metafunc.config.getoption("--build"))
        metafunc.parametrize("args, start, loads", _cases(product))


def test_start_address_table(world, product, args, start, loads):
    for host in (product.app_host, product.sibling_host):
        report_page(world, host, product.panel_path)
        report_page(world, host, "/app/other/page.html")
    shell = world.start_shell(args)

    page = loaded(world)
    assert page["panel"] == start
    assert page["href"] == loads
    world.wait_window(pid=shell.pid)
    # Only the address the window loads was asked for.
    u = urllib.parse.urlsplit(loads)
    assert {(r["host"], r["port"], r["path"]) for r in world.requests() if r["method"] == "GET"} \
        == {(u.hostname, u.port or 443, u.path + (f"?{u.query}" if u.query else ""))}


# Accepted start addresses that do not begin with "http" as written: the
# window shows the shell's own placeholder page, and no request is made.
@pytest.mark.parametrize("prefix", ["HTTPS://", "  https://"], ids=["scheme-in-capitals", "leading-spaces"])
def test_start_address_not_written_http_shows_the_local_page(world, product, prefix):
    start = prefix + product.panel_url.split("://", 1)[1]
    report_page(world, product.app_host, product.panel_path)
    shell = inspectable_shell(world, [start])

    seen = inspect_page(world, "{href: location.href, panel: window.__KV_PANEL_URL, "
                               "lang: window.__KV_BOOT_LANG, elements: document.body.children.length, "
                               "text: document.body.textContent, desktop: window.__KORVO_DESKTOP__}")
    page = seen["value"]
    assert seen["url"].startswith("korvo://localhost/")
    assert page["href"].startswith("korvo://localhost/")
    assert page["elements"] == 0 and page["text"].strip() == ""
    assert page["panel"] == start and page["lang"] == ""
    assert page["desktop"] is True  # the initialisation script ran here too
    world.wait_window(pid=shell.pid)
    assert not [r for r in world.requests() if r["method"] == "GET"]
    assert world.reports() == []


def test_webkit_variables_default_to_1_only_when_unset(world, product):
    # (DMABUF, COMPOSITING) given to the shell, None for unset.
    cases = [(None, None), ("0", "0"), ("", ""), (None, "0"), ("", None)]
    report_page(world, product.app_host, product.panel_path)
    shells = [world.start_shell(env=dict(zip(WEBKIT_VARS, case))) for case in cases]

    given, handed = {}, {}
    for case, shell in zip(cases, shells):
        web = wait_until(lambda: web_process_of(shell.pid), 20, "the shell's web process")
        world.wait_window(pid=shell.pid)
        own, child = environ_of(shell.pid), environ_of(web)
        given[case] = tuple(own.get(v) for v in WEBKIT_VARS)
        handed[case] = tuple(child.get(v) for v in WEBKIT_VARS)
        assert child["HOME"] == str(world.home)
    assert given == {case: case for case in cases}
    assert handed == {case: tuple("1" if v is None else v for v in case) for case in cases}


COOKIE_PAGE = """<title>cookies</title>%s<script>
addEventListener('load', function () {
  var before = document.cookie, stored = localStorage.getItem('kv');
  if (before.indexOf('kvkeep=') < 0) {
    document.cookie = 'kvkeep=%s; expires=Fri, 31 Dec 2100 23:59:59 GMT; path=/; Secure';
    localStorage.setItem('kv', '%s');
  }
  kvReport({event: 'load', run: %%d, before: before, after: document.cookie, stored: stored});
});
</script>"""


def test_browsing_data_survives_a_restart(world, product):
    cookie, stored = "c" + uuid.uuid4().hex, "s" + uuid.uuid4().hex
    page = COOKIE_PAGE % (world.report_js(), cookie, stored)
    data_home = world.home / ".local/share"

    for run in (1, 2):
        world.page(product.app_host, product.panel_path, page % run)
        shell = world.start_shell()
        data = world.wait_report(lambda r: r["data"].get("run") == run)["data"]
        wid = world.wait_window(pid=shell.pid)
        if run == 1:
            assert (data["before"], data["stored"]) == ("", None)
            assert data["after"] == "kvkeep=" + cookie
        else:
            assert data["before"] == "kvkeep=" + cookie
            assert data["stored"] == stored
            gets = [r for r in world.requests()
                    if r["method"] == "GET" and r["path"].startswith(product.panel_path)]
            assert "cookie" not in gets[0]["headers"]
            assert gets[-1]["headers"].get("cookie") == "kvkeep=" + cookie
        world.close_window(wid)
        assert shell.wait(15) == 0

    # The data lives in the per-user folder named after the identifier, and
    # nowhere else in HOME.
    holders = {p.relative_to(world.home) for p in world.home.rglob("*")
               if p.is_file() and cookie.encode() in p.read_bytes()}
    assert holders
    assert all(data_home / product.app_identifier in (world.home / h).parents for h in holders), holders
