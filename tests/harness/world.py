"""One isolated test world: a private mount and network namespace with its own
/etc/hosts and CA bundle, a fake platform on 127.0.0.1 (https 443 and 8443,
http 80), and optionally an X display with openbox, a session D-Bus and an
unlocked gnome-keyring. Everything of the world runs inside the namespace;
leaving the `with` block kills every process of it.

    with World(display=True, keyring=True) as w:
        w.page(w.product.app_host, "/app/construction", "<title>x</title>" + w.report_js("load"))
        shell = w.start_shell()
        w.wait_report(lambda r: r["data"]["event"] == "load")
"""

import json
import os
import pwd
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

from .product import Product

HERE = Path(__file__).resolve().parent
SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
X11_DIR = Path("/tmp/.X11-unix")
DISPLAY = ":99"
SCREEN = "1920x1080x24"
KEYRING_PASSWORD = "korvo-test"
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# What the shell sets for itself before WebKit starts; bare WebKitGTK programs
# run in a world (the benchmarks' floors) are given it.
WEBKIT_ENV = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}

# Runs as the first process of the namespace. It sets the namespace up, says
# "ready", then waits for its stdin to close (the world ending, or its owner
# dying) and kills whatever is still left in the namespace.
HOLDER = r"""
set -e
ip link set lo up
ip link add kv0 type veth peer name kv1
ip addr add 192.0.2.1/32 dev kv0
ip link set kv0 up
ip link set kv1 up
mount --bind "$1/hosts" /etc/hosts
mount --bind "$1/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt
mount -t tmpfs -o mode=1777,size=1m korvo-x11 /tmp/.X11-unix
set +e
echo ready
while read -r _; do :; done
self=$(readlink /proc/$$/ns/net)
for d in /proc/[0-9]*; do
  p=${d#/proc/}
  [ "$p" = "$$" ] && continue
  [ "$(readlink "$d/ns/net" 2>/dev/null)" = "$self" ] && kill -9 "$p" 2>/dev/null
done
exit 0
"""

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

HOST_RE = re.compile(r"^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)*$")


class WorldError(RuntimeError):
    pass


def default_hosts(product: Product):
    d = product.platform_domain
    return [d, product.app_host, product.sibling_host, "deep.sub." + d, "evil" + d,
            "other.test", "frame.other.test"]


def _unique(items):
    seen, out = set(), []
    for i in items:
        if i not in seen:
            seen.add(i)
            out.append(i)
    return out


def read_jsonl(path: Path):
    """The complete records of a JSON-lines file; [] while it does not exist."""
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    # Only "\n" ends a record: the JSON may hold U+2028 and other line breaks
    # that str.splitlines would also cut at. A last line without "\n" is
    # still being written.
    return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]


def wait_until(fn, timeout, what, interval=0.05):
    """Calls fn until it returns something truthy; returns that, or raises."""
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def _readline(stream, timeout):
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline() if ready else None


def children_of():
    """Map of pid -> list of child pids over the whole machine."""
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            stat = Path(f"/proc/{d}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        kids.setdefault(ppid, []).append(int(d))
    return kids


def process_tree(pid):
    """pid and all its living descendants."""
    kids, out, todo = children_of(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def is_zombie(pid):
    """True when pid is gone or only waits to be reaped."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def netns_pids(netns):
    """Every process in the network namespace netns (as /proc/PID/ns/net links to it)."""
    out = []
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                if os.readlink(f"/proc/{d}/ns/net") == netns:
                    out.append(int(d))
            except OSError:
                pass
    return out


def pss_kib(pid):
    """Proportional set size of one process in KiB, 0 when it is gone."""
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def environ_of(pid):
    """Environment of a running process, from /proc/PID/environ."""
    raw = Path(f"/proc/{pid}/environ").read_bytes()
    env = {}
    for item in raw.split(b"\0"):
        if item:
            k, _, v = item.decode("utf-8", "surrogateescape").partition("=")
            env[k] = v
    return env


class Proc:
    """A program started in a world, its output captured to files."""

    def __init__(self, popen, name, stdout_path, stderr_path, started):
        self.popen = popen
        self.name = name
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path
        self.started = started  # time.time() just before exec

    @property
    def pid(self):
        return self.popen.pid

    @property
    def returncode(self):
        return self.popen.poll()

    def wait(self, timeout=None):
        return self.popen.wait(timeout)

    def alive(self):
        return self.popen.poll() is None

    def terminate(self):
        if self.alive():
            self.popen.terminate()

    def kill(self):
        if self.alive():
            self.popen.kill()

    def stop(self, grace=10):
        """Ends the program (SIGTERM, then SIGKILL after grace s), then kills
        whatever it started that has not ended 5 s later."""
        rest = self.tree()[1:]
        self.terminate()
        try:
            self.wait(grace)
        except subprocess.TimeoutExpired:
            self.kill()
            self.wait()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not all(is_zombie(p) for p in rest):
            time.sleep(0.05)
        for p in rest:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def stdout(self):
        return Path(self.stdout_path).read_text(errors="replace") if self.stdout_path else ""

    def stderr(self):
        return Path(self.stderr_path).read_text(errors="replace") if self.stderr_path else ""

    def tree(self):
        return process_tree(self.pid) if self.alive() else []

    def __repr__(self):
        return f"<Proc {self.name} pid={self.pid} rc={self.returncode}>"


class World:
    def __init__(self, *, build_dir=None, product=None, hosts=(), display=False, dbus=None,
                 keyring=False, handler=None, keep=False, parent_dir=None):
        self.product = product or Product.load(build_dir)
        self.hosts = _unique([h.lower() for h in (*default_hosts(self.product), *hosts)])
        for h in self.hosts:
            if not HOST_RE.match(h):
                raise ValueError(f"not a host name: {h!r}")
        self.display = display
        self.keyring = keyring
        self.dbus = bool(dbus) if dbus is not None else (display or keyring)
        if keyring and not self.dbus:
            raise ValueError("a keyring needs the session bus")
        self.keep = keep
        self._handler = handler
        self._parent_dir = parent_dir
        self.root = None
        self.bus_address = None
        self._holder = None
        self._netns = None
        self.services = []  # Proc, in start order
        self.procs = []  # every Proc started through start()/start_shell(), not the services
        self._popens = []  # every Popen, reaped at teardown
        self._counter = 0
        self.leftovers = []

    # -- set-up --------------------------------------------------------------
    def __enter__(self):
        try:
            self._setup()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _setup(self):
        self.root = Path(tempfile.mkdtemp(prefix="korvo-world-", dir=self._parent_dir))
        for d in ("www", "logs", "tmp", "home/.cache", "home/.config", "home/.local/share",
                  "dbus-services"):
            (self.root / d).mkdir(parents=True, exist_ok=True)
        self.runtime_dir.mkdir(mode=0o700)
        os.chmod(self.runtime_dir, 0o700)
        for h in self.hosts:
            (self.www / h).mkdir(exist_ok=True)
        self._make_certificates()
        (self.root / "hosts").write_text(
            "127.0.0.1 localhost\n::1 localhost ip6-localhost\n"
            + "".join(f"127.0.0.1 {h}\n" for h in self.hosts))
        (self.root / "ca-bundle.crt").write_bytes(
            SYSTEM_BUNDLE.read_bytes().rstrip(b"\n") + b"\n" + (self.root / "ca.crt").read_bytes())
        if self._handler is not None:
            self.set_handler(self._handler)
        self._start_holder()
        self._start_platform()
        if self.dbus:
            self._start_dbus()
        if self.display:
            self._start_display()
        if self.keyring:
            self._start_keyring()

    def _openssl(self, *args):
        r = subprocess.run(["openssl", *args], cwd=self.root, capture_output=True, text=True)
        if r.returncode != 0:
            raise WorldError(f"openssl {' '.join(args)} failed: {r.stderr.strip()}")

    def _make_certificates(self):
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        self._openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "3",
                      "-subj", "/CN=Korvo Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self._openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
                      "-subj", f"/CN={self.hosts[0]}")
        sans = ",".join([f"DNS:{h}" for h in self.hosts] + ["IP:127.0.0.1"])
        (self.root / "server.ext").write_text(
            f"subjectAltName={sans}\nbasicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        self._openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                      "-CAcreateserial", "-out", "server.crt", "-days", "3", "-extfile", "server.ext")

    def _start_holder(self):
        if not X11_DIR.exists():
            X11_DIR.mkdir(exist_ok=True)
            os.chmod(X11_DIR, 0o1777)
        root_user = os.geteuid() == 0
        argv = ["unshare", "-mn" if root_user else "-rmn", "--propagation", "private",
                "sh", "-c", HOLDER, "korvo-world-holder", str(self.root)]
        err = open(self.root / "logs" / "holder.stderr", "wb")
        self._holder = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=err, text=True, env={"PATH": PATH})
        err.close()
        line = _readline(self._holder.stdout, 10)
        if line is None or line.strip() != "ready":
            raise WorldError("namespace set-up failed: "
                             + (self.root / "logs" / "holder.stderr").read_text().strip())
        self._netns = os.readlink(f"/proc/{self._holder.pid}/ns/net")
        self._enter = ["nsenter", f"--target={self._holder.pid}", "--mount", "--net"]
        if not root_user:
            self._enter[1:1] = ["--user", "--preserve-credentials"]

    def _service(self, name, argv, env=None, **kw):
        p = self.start(argv, env=env, name=name, **kw)
        self.procs.remove(p)
        self.services.append(p)
        return p

    def _start_platform(self):
        p = self._service("platform", [
            sys.executable, str(HERE / "platform_server.py"), "--world", str(self.root),
            "--cert", str(self.root / "server.crt"), "--key", str(self.root / "server.key")],
            stdout=subprocess.PIPE)
        line = _readline(p.popen.stdout, 15)
        if line is None or line.strip() != b"ready":
            raise WorldError("fake platform did not start: " + p.stderr().strip())

    def _start_dbus(self):
        socket = self.runtime_dir / "bus"
        conf = self.root / "dbus.conf"
        conf.write_text(DBUS_CONFIG.format(socket=socket, services=self.root / "dbus-services"))
        p = self._service("dbus", ["dbus-daemon", f"--config-file={conf}", "--nofork",
                                   "--print-address=1"], stdout=subprocess.PIPE)
        line = _readline(p.popen.stdout, 10)
        if not line:
            raise WorldError("session bus did not start: " + p.stderr().strip())
        self.bus_address = line.decode().strip()

    def _start_display(self):
        r, w = os.pipe()
        try:
            # -noreset: without it the server resets whenever its last client
            # leaves, which a short xprop before openbox connects can cause.
            xvfb = self._service("xvfb", ["Xvfb", DISPLAY, "-screen", "0", SCREEN, "-nolisten",
                                          "tcp", "-nolock", "-noreset", "-displayfd", str(w)],
                                 pass_fds=(w,))
        finally:
            os.close(w)
        with os.fdopen(r, "rb") as f:
            line = _readline(f, 15)
        if not line:
            raise WorldError("Xvfb did not start: " + xvfb.stderr().strip())

        # openbox has been seen to end at once, silently, on a freshly booted
        # and loaded machine; it is started again a few times, and each end is
        # kept in the world's log.
        for attempt in range(1, 4):
            wm = self._service("openbox", ["openbox", "--sm-disable"])

            def managed():
                if not xvfb.alive():
                    raise WorldError(f"Xvfb ended ({xvfb.returncode}): " + xvfb.stderr().strip())
                if not wm.alive():
                    return "ended"
                return "window id" in self.xprop_root("_NET_SUPPORTING_WM_CHECK")

            # Generous: many worlds may start at once on a loaded machine.
            if wait_until(managed, 60, "openbox to manage the screen") is True:
                return
            end = f"openbox ended ({wm.returncode}) on attempt {attempt}: {wm.stderr().strip()}"
            with open(self.root / "logs" / "world.log", "a") as log:
                log.write(end + "\n")
            self.services.remove(wm)
        raise WorldError(end)

    def _start_keyring(self):
        p = self._service("keyring", ["gnome-keyring-daemon", "--foreground", "--unlock",
                                      "--components=secrets"], stdin=subprocess.PIPE)
        p.popen.stdin.write(KEYRING_PASSWORD.encode())
        p.popen.stdin.close()

        def owned():
            r = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          "string:org.freedesktop.secrets"])
            if not p.alive():
                raise WorldError("gnome-keyring-daemon ended: " + p.stderr().strip())
            return "boolean true" in r.stdout

        wait_until(owned, 60, "gnome-keyring to own org.freedesktop.secrets")

    # -- paths and environment -----------------------------------------------
    @property
    def www(self):
        return self.root / "www"

    @property
    def home(self):
        return self.root / "home"

    @property
    def runtime_dir(self):
        return self.root / "run"

    @property
    def ca_bundle(self):
        return self.root / "ca-bundle.crt"

    @property
    def ca_cert(self):
        return self.root / "ca.crt"

    def shell_env(self):
        """Private HOME and XDG dirs (the same for every run in this world),
        TMPDIR, the display and the session bus; nothing of the caller's."""
        user = pwd.getpwuid(os.geteuid()).pw_name
        env = {
            "PATH": PATH,
            "HOME": str(self.home),
            "USER": user,
            "LOGNAME": user,
            "SHELL": "/bin/sh",
            "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "TMPDIR": str(self.root / "tmp"),
            "KORVO_TEST_WORLD": str(self.root),
            "KORVO_TEST_CA_BUNDLE": str(self.ca_bundle),
            "NO_AT_BRIDGE": "1",
        }
        if self.display:
            env["DISPLAY"] = DISPLAY
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def _env(self, env, base=None):
        full = dict(base) if base is not None else self.shell_env()
        for k, v in (env or {}).items():
            if v is None:
                full.pop(k, None)
            else:
                full[k] = str(v)
        return full

    # -- running things inside -----------------------------------------------
    def command(self, argv):
        """argv prefixed so that it runs inside the namespace."""
        return [*self._enter, "--", *map(str, argv)]

    def popen(self, argv, env=None, base=None, **kw):
        """subprocess.Popen inside the world. env is merged over base (default
        shell_env()); a value None removes that variable."""
        p = subprocess.Popen(self.command(argv), env=self._env(env, base), **kw)
        self._popens.append(p)
        return p

    def run(self, argv, env=None, timeout=30, check=False, **kw):
        """subprocess.run inside the world, text output captured."""
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        return subprocess.run(self.command(argv), env=self._env(env), timeout=timeout,
                              check=check, **kw)

    def start(self, argv, env=None, name=None, **kw):
        """Starts a program inside the world, its stdout and stderr going to
        files under <world>/logs (unless given); returns a Proc."""
        self._counter += 1
        name = name or Path(str(argv[0])).name
        base = self.root / "logs" / f"{self._counter:02d}-{name}"
        out = err = None
        opened = []
        if "stdout" not in kw:
            out = Path(f"{base}.stdout")
            kw["stdout"] = open(out, "wb")
            opened.append(kw["stdout"])
        if "stderr" not in kw:
            err = Path(f"{base}.stderr")
            kw["stderr"] = open(err, "wb")
            opened.append(kw["stderr"])
        kw.setdefault("stdin", subprocess.DEVNULL)
        try:
            started = time.time()
            popen = self.popen(argv, env=env, **kw)
        finally:
            for f in opened:
                f.close()
        proc = Proc(popen, name, out, err, started)
        self.procs.append(proc)
        return proc

    def start_shell(self, args=(), env=None, binary=None):
        """Runs the real shell binary, unchanged, with shell_env() plus env."""
        binary = Path(binary or self.product.shell_binary)
        if not binary.is_file():
            raise FileNotFoundError(f"{binary}: not built")
        return self.start([binary, *args], env=env, name=binary.name)

    # -- the fake platform ---------------------------------------------------
    def url(self, host, path="/", port=None, scheme="https"):
        netloc = host if port is None else f"{host}:{port}"
        return f"{scheme}://{netloc}{path if path.startswith('/') else '/' + path}"

    def page(self, host, path, content):
        """Writes a file the platform serves for https://host/path (query
        ignored; "/" or "" means index.html); returns the https URL."""
        path = urllib.parse.urlsplit(path).path if "?" in path else path
        rel = path.lstrip("/")
        if rel == "" or rel.endswith("/"):
            rel += "index.html"
        if any(p in ("..", ".") for p in rel.split("/")):
            raise ValueError(f"bad page path {path!r}")
        target = self.www / host.lower() / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
        return self.url(host, path or "/")

    def set_handler(self, handler):
        """Handler module for the platform: a path to a .py file (linked,
        so edits take effect) or the module's source text."""
        dest = self.root / "handler.py"
        if dest.exists() or dest.is_symlink():
            dest.unlink()
        if isinstance(handler, Path) or (isinstance(handler, str) and "\n" not in handler
                                         and handler.endswith(".py")):
            dest.symlink_to(Path(handler).resolve())
        else:
            tmp = dest.with_suffix(".tmp")
            tmp.write_text(handler)
            tmp.rename(dest)

    def report_js(self, event=None, extra_js="{}"):
        """A <script> defining kvReport(obj) (POSTs obj to /__report of the
        page's own https origin, else of the platform origin) and, when
        event is given, reporting {event, href, title, ...extra} on load."""
        origin = json.dumps(self.product.platform_origin)
        js = ("<script>\nfunction kvReport(o){var b=location.protocol==='https:'?location.origin:"
              f"{origin};return fetch(b+'/__report',{{method:'POST',mode:'cors',"
              "headers:{'Content-Type':'application/json'},body:JSON.stringify(o),keepalive:true});}\n")
        if event is not None:
            js += (f"addEventListener('load',function(){{kvReport(Object.assign({{event:{json.dumps(event)},"
                   f"href:location.href,title:document.title}},({extra_js})));}});\n")
        return js + "</script>\n"

    def fetch(self, url, method="GET", body=None, headers=None, cafile=None, timeout=15):
        """One HTTP(S) request made from inside the world with Python's own
        client (system trust store unless cafile): {"status", "headers", "body"}
        or {"error": text} when no answer came."""
        req = json.dumps({"url": url, "method": method, "body": body, "headers": headers or {},
                          "cafile": cafile, "timeout": timeout})
        r = self.run([sys.executable, "-c", _FETCH, req], timeout=timeout + 10)
        if r.returncode != 0:
            raise WorldError(f"fetch failed: {r.stderr.strip()}")
        return json.loads(r.stdout)

    def reports(self):
        return read_jsonl(self.root / "reports.jsonl")

    def requests(self):
        return read_jsonl(self.root / "requests.jsonl")

    def wait_report(self, predicate=None, timeout=20):
        """First report (in arrival order) for which predicate(report) is true."""
        return self._wait_jsonl(self.reports, predicate, timeout, "report")

    def wait_request(self, predicate=None, timeout=20):
        return self._wait_jsonl(self.requests, predicate, timeout, "request")

    def _wait_jsonl(self, read, predicate, timeout, what):
        predicate = predicate or (lambda _: True)
        try:
            return wait_until(lambda: next((r for r in read() if predicate(r)), None), timeout,
                              f"a matching {what}")
        except TimeoutError as e:
            seen = read()
            raise TimeoutError(f"{e}; {len(seen)} {what}s seen: "
                               + json.dumps(seen[-10:], ensure_ascii=False)[:4000]) from None

    # -- X11 -----------------------------------------------------------------
    def x(self, *argv, timeout=15):
        """Runs an X client inside the world; returns its stdout."""
        if not self.display:
            raise WorldError("this world has no display")
        return self.run(argv, timeout=timeout).stdout

    def xprop_root(self, prop):
        return self.x("xprop", "-root", prop)

    def windows(self, pid=None, name=None, visible=True):
        """X window ids with _NET_WM_PID == pid and/or a title matching the
        regular expression name."""
        argv = ["xdotool", "search"]
        if visible:
            argv.append("--onlyvisible")
        if pid is not None:
            argv += ["--pid", str(pid)]
        if name is not None:
            argv += ["--name", name]
        elif pid is None:
            argv += ["--name", "."]
        return [int(w) for w in self.x(*argv).split()]

    def wait_window(self, pid=None, name=None, timeout=20):
        """The first visible window of pid / name, waiting for it to map."""
        found = wait_until(lambda: self.windows(pid=pid, name=name), timeout,
                           f"a window (pid={pid}, name={name})", interval=0.1)
        return found[0]

    def prop(self, wid, prop):
        """Value of one property as xprop prints it after "=", or None."""
        out = self.x("xprop", "-notype", "-id", str(wid), prop)
        m = re.match(r"^\S+?(?:\(\S+\))?\s*=\s?(.*)$", out.strip(), re.S)
        return m.group(1) if m else None

    def title(self, wid):
        """_NET_WM_NAME of a window (UTF-8)."""
        v = self.prop(wid, "_NET_WM_NAME")
        return _xprop_string(v) if v is not None else None

    def wm_state(self, wid):
        """Set of _NET_WM_STATE atoms, e.g. {"_NET_WM_STATE_MAXIMIZED_VERT", ...}."""
        v = self.prop(wid, "_NET_WM_STATE")
        return {a.strip() for a in v.split(",") if a.strip()} if v else set()

    def frame_extents(self, wid):
        """(left, right, top, bottom) from _NET_FRAME_EXTENTS, or None."""
        v = self.prop(wid, "_NET_FRAME_EXTENTS")
        return tuple(int(n) for n in v.split(",")) if v else None

    def geometry(self, wid):
        """Absolute position and size of a window's client area."""
        out = self.x("xwininfo", "-id", str(wid))
        g = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("width", "Width"), ("height", "Height")):
            m = re.search(rf"^\s*{label}:\s+(-?\d+)", out, re.M)
            g[key] = int(m.group(1)) if m else None
        g["map_state"] = (re.search(r"Map State:\s+(\S+)", out) or [None, None])[1]
        return g

    def close_window(self, wid):
        """Asks the window manager to close a window, as its close button does."""
        self.x("wmctrl", "-i", "-c", hex(wid))

    def screenshot(self, path):
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        r = self.run(["import", "-display", DISPLAY, "-window", "root", str(path)], timeout=30)
        if r.returncode != 0:
            raise WorldError(f"screenshot failed: {r.stderr.strip()}")
        return path

    environ_of = staticmethod(environ_of)

    # -- teardown ------------------------------------------------------------
    def pids(self):
        """Every living process inside the world's network namespace."""
        return netns_pids(self._netns) if self._netns is not None else []

    def _others(self):
        holder = self._holder.pid if self._holder else None
        for p in self._popens:
            p.poll()  # reap our own children so they leave /proc
        return [p for p in self.pids() if p != holder and not is_zombie(p)]

    def close(self):
        try:
            if self._holder is not None:
                for sig, grace in ((signal.SIGTERM, 3), (signal.SIGKILL, 3)):
                    for p in self._others():
                        try:
                            os.kill(p, sig)
                        except ProcessLookupError:
                            pass
                    try:
                        wait_until(lambda: not self._others(), grace, "world processes to end")
                        break
                    except TimeoutError:
                        pass
                try:
                    self._holder.stdin.close()
                    self._holder.wait(5)
                except subprocess.TimeoutExpired:
                    self._holder.kill()
                    self._holder.wait()
                self.leftovers = [p for p in self.pids() if not is_zombie(p)]
                if self.leftovers:
                    sys.stderr.write(f"world {self.root}: processes left behind: {self.leftovers}\n")
            for p in self._popens:
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    pass
                for f in (p.stdout, p.stderr, p.stdin):
                    if f:
                        f.close()
        finally:
            self._holder = None
            if self.root is not None and not self.keep:
                shutil.rmtree(self.root, ignore_errors=True)


_FETCH = r"""
import json, ssl, sys, urllib.error, urllib.request
a = json.loads(sys.argv[1])
ctx = ssl.create_default_context(cafile=a["cafile"])
data = a["body"].encode() if a["body"] is not None else None
req = urllib.request.Request(a["url"], data=data, method=a["method"], headers=a["headers"])
try:
    try:
        r = urllib.request.urlopen(req, context=ctx, timeout=a["timeout"])
    except urllib.error.HTTPError as e:
        r = e
    out = {"status": r.status, "headers": dict(r.headers.items()), "body": r.read().decode("utf-8", "replace")}
except (urllib.error.URLError, OSError) as e:
    out = {"error": str(getattr(e, "reason", e))}
print(json.dumps(out))
"""


def _xprop_string(v):
    """Decodes one xprop string value such as "a \\"b\\"" (UTF-8, C escapes)."""
    v = v.strip()
    if v.startswith('"') and v.endswith('"'):
        v = v[1:-1]
    raw = v.encode("utf-8", "surrogateescape")
    out, i = bytearray(), 0
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):
            n = raw[i + 1]
            if 0x30 <= n <= 0x37:
                j = i + 1
                while j < len(raw) and j < i + 4 and 0x30 <= raw[j] <= 0x37:
                    j += 1
                out.append(int(raw[i + 1:j], 8))
                i = j
                continue
            out.append({ord("n"): 10, ord("t"): 9}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return out.decode("utf-8", "replace")
