"""Self-update in the real shell: the page fetches a signed installer, streams
it in base64 chunks, follows "korvo://update-progress" and asks for the
install. A recording stand-in xdg-open is first on the shell's PATH."""

import hashlib
import json
import os
import stat
import subprocess
import time
from pathlib import Path

import pytest

from harness.world import PATH, read_jsonl, wait_until

SIG_LEN = 8 + 64
INSTALL_EXIT_DELAY = 0.9

# Waits `delay` seconds, then reads the file it was given, as a package
# handler would.
XDG_OPEN = """#!/usr/bin/python3
import hashlib, json, os, sys, time
time.sleep(%r)
path = sys.argv[1] if len(sys.argv) > 1 else ""
data = open(path, "rb").read() if os.path.isfile(path) else b""
with open(%r, "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "time": time.time(),
                        "sha256": hashlib.sha256(data).hexdigest()}) + "\\n")
"""

# An AppImage that records how it was started; padded to `size` bytes.
APPIMAGE = """#!/usr/bin/python3
import json, os, sys, time
with open(%r, "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "self": sys.argv[0], "time": time.time(),
                        "mode": os.stat(sys.argv[0]).st_mode & 0o7777}) + "\\n")
"""

# Runs the test's script with:
#   call(name, args)  -> {ok: answer} or {err: text}
#   events            every update-progress event: {text: JSON of the payload, keys, event, id}
#   fetchBase64(path) the file as base64 text
#   until(fn)
PAGE = """<!doctype html><meta charset="utf-8"><title>update</title>%(report)s<script>
(async function () {
  var S = window.__KORVO_SHELL__;
  var events = [];
  function call(name, args) {
    return S.invoke(name, args).then(function (v) { return {ok: v === undefined ? null : v}; },
                                     function (e) { return {err: String(e)}; });
  }
  async function fetchBase64(path) {
    var bytes = new Uint8Array(await (await fetch(path, {cache: "no-store"})).arrayBuffer());
    var s = "";
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  async function until(fn) {
    var end = Date.now() + 10000;
    while (!fn()) { if (Date.now() > end) throw new Error("timed out: " + fn); await sleep(20); }
  }
  await S.event.listen("korvo://update-progress", function (e) {
    events.push({text: JSON.stringify(e.payload), keys: Object.keys(e.payload), event: e.event,
                 id: typeof e.id});
  });
  try {
%(script)s
  } catch (e) {
    await kvReport({event: "error", message: String(e)});
  }
})();
</script>
"""


class Update:
    """The world's page, signing and the xdg-open stand-in."""

    def __init__(self, world, product, handler_delay=0.0):
        self.world, self.product = world, product
        self.key = product.binary_dir / "update-signing-key.pem"
        if not self.key.is_file():
            pytest.skip(f"{self.key}: no signing key of this build")
        configured = json.loads((product.binary_dir / "product_config.json").read_text())
        if configured.get("update_public_key", "").lower() != self.public_key(self.key):
            pytest.skip("the build's update key is not the one in its build dir")
        self.bin = world.root / "standin-bin"
        self.bin.mkdir(exist_ok=True)
        self.log = world.root / "installers.jsonl"
        self.handler_delay = handler_delay
        self.add_xdg_open()
        self.folder = world.root / "tmp" / "korvo-update"

    def add_xdg_open(self):
        xdg = self.bin / "xdg-open"
        xdg.write_text(XDG_OPEN % (self.handler_delay, str(self.log)))
        xdg.chmod(0o755)

    def script(self, name, *args):
        r = subprocess.run([str(self.product.source_dir / "scripts" / name), *map(str, args)],
                           capture_output=True, text=True, check=True)
        return r.stdout.strip()

    def public_key(self, key):
        return self.script("sign-installer.sh", "--public-key", key)

    def signed(self, name, installer, key=None):
        """Serves INSTALLER signed with KEY (the build's) at /dl/NAME."""
        src = self.world.root / ("unsigned-" + name)
        src.write_bytes(installer)
        out = self.world.root / ("signed-" + name)
        self.script("sign-installer.sh", key or self.key, src, out)
        self.world.page(self.product.app_host, "/dl/" + name, out.read_bytes())
        return out.read_bytes()

    def start(self, script):
        self.world.page(self.product.app_host, self.product.panel_path,
                        PAGE % {"report": self.world.report_js(), "script": script})
        return self.world.start_shell(env={"PATH": f"{self.bin}:{PATH}", "KORVO_SHARED_SIGNIN": "0"})

    def report(self, event, timeout=30):
        def find():
            for r in self.world.reports():
                if r["data"].get("event") == "error":
                    raise AssertionError("page script failed: " + r["data"]["message"])
                if r["data"].get("event") == event:
                    return r["data"]
            return None
        return wait_until(find, timeout, f"the page's {event!r} report")

    def runs(self):
        return read_jsonl(self.log)

    def started(self, answer, name):
        """The file an install answered: NAME in a folder of its own inside the
        download folder, where no begin can name it."""
        assert "ok" in answer, answer
        path = Path(answer["ok"])
        assert path.name == name and path.parent.parent == self.folder, path
        return path


def installer_bytes(size):
    return bytes((i * 31 + 7) % 256 for i in range(size))


def appimage_bytes(log, size):
    text = (APPIMAGE % str(log)).encode()
    return text + b"#" * (size - len(text) - 1) + b"\n"


# Streams /dl/NAME with total 1000 in chunks of 444 base64 characters (333
# bytes), the last one 334 bytes, then installs.
STREAM = """
    var b64 = await fetchBase64("/dl/%(name)s");
    var begin = await call("korvo_update_begin", {filename: %(filename)s, total: 1000});
    var cuts = [0, 444, 888, b64.length], chunks = [];
    for (var i = 0; i + 1 < cuts.length; i++) {
      chunks.push(await call("korvo_update_chunk", {data: b64.slice(cuts[i], cuts[i + 1])}));
    }
    await until(function () { return events.length >= 3; });
    await kvReport({event: "streamed", begin: begin, chunks: chunks, events: events, size: b64.length});
    var install = await call("korvo_update_install", {});
    kvReport({event: "installed", install: install, at: Date.now() / 1000});
"""


@pytest.mark.parametrize("kind", ["deb", "appimage"])
def test_signed_installer_streams_starts_and_the_run_ends(world, product, kind):
    up = Update(world, product)
    if kind == "deb":
        name, filename = "korvo-2.0.deb", "../../korvo-2.0.deb"
        installer = installer_bytes(1000 - SIG_LEN)
    else:
        name, filename = "Korvo-2.0.AppImage", "C:\\Downloads\\Korvo-2.0.AppImage"
        installer = appimage_bytes(up.log, 1000 - SIG_LEN)
    signed = up.signed(name, installer)
    assert len(signed) == 1000
    shell = up.start(STREAM.replace("%(name)s", name).replace("%(filename)s", json.dumps(filename)))

    streamed = up.report("streamed")
    path = str(up.folder / name)
    assert streamed["begin"] == {"ok": path}
    assert streamed["chunks"] == [{"ok": 333}, {"ok": 666}, {"ok": 1000}]
    texts = [e["text"] for e in streamed["events"]]
    assert texts == ['{"received":333,"total":1000,"percent":33}',
                     '{"received":666,"total":1000,"percent":67}',
                     '{"received":1000,"total":1000,"percent":100}']
    assert all(e["keys"] == ["received", "total", "percent"] for e in streamed["events"])
    assert {(e["event"], e["id"]) for e in streamed["events"]} == {("korvo://update-progress", "number")}
    st = os.lstat(up.folder)
    assert stat.S_ISDIR(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o700

    installed = up.report("installed")
    started = up.started(installed["install"], name)
    assert shell.wait(10) == 0
    ended = time.time()
    run, = wait_until(up.runs, 5, "the installer's record")
    if kind == "deb":
        assert run["argv"] == [str(started)]
        assert run["sha256"] == hashlib.sha256(installer).hexdigest()  # the trailer was cut off
        assert stat.S_IMODE(started.stat().st_mode) == 0o400
    else:
        assert (run["argv"], run["self"], run["mode"]) == ([], str(started), 0o500)
    # The run ends after the delay, not at once.
    assert INSTALL_EXIT_DELAY - 0.1 <= ended - run["time"] < INSTALL_EXIT_DELAY + 5
    assert started.read_bytes() == installer
    assert (up.folder / name).read_bytes() == installer


REFUSALS = """
    var out = {};
    var cases = [["unsigned", "plain.deb", null], ["other-key", "other.deb", null],
                 ["tampered", "tampered.deb", null], ["truncated", "truncated.deb", null],
                 ["exe", "Setup-2.0.EXE", 1000]];
    for (var i = 0; i < cases.length; i++) {
      var c = cases[i], b64 = await fetchBase64("/dl/" + c[1]), seen = events.length;
      var begin = await call("korvo_update_begin", c[2] === null ? {filename: c[1]} : {filename: c[1], total: c[2]});
      var chunk = await call("korvo_update_chunk", {data: b64});
      await until(function () { return events.length > seen; });
      out[c[0]] = {begin: begin, chunk: chunk, event: events[events.length - 1].text,
                   install: await call("korvo_update_install", {}),
                   again: await call("korvo_update_install", {})};
    }
    await kvReport({event: "refused", cases: out});
    await new Promise(function (r) { setTimeout(r, 2500); });
    kvReport({event: "still-here", begin: await call("korvo_update_begin", {filename: "again.msi"})});
"""


def test_refused_installers_start_nothing_and_the_run_goes_on(world, product):
    up = Update(world, product)
    plain = installer_bytes(500)
    world.page(product.app_host, "/dl/plain.deb", plain)
    other_key = world.root / "other-key.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(other_key)], check=True)
    other = up.signed("other.deb", installer_bytes(700), key=other_key)
    exe = up.signed("Setup-2.0.EXE", installer_bytes(1000 - SIG_LEN))
    tampered = bytearray(up.signed("tampered.deb", installer_bytes(600)))
    tampered[100] ^= 1
    world.page(product.app_host, "/dl/tampered.deb", bytes(tampered))
    truncated = up.signed("truncated.deb", installer_bytes(600))[:-10]
    world.page(product.app_host, "/dl/truncated.deb", truncated)
    shell = up.start(REFUSALS)

    cases = up.report("refused")["cases"]
    folder = up.folder
    unsigned, other_signed, windows = cases["unsigned"], cases["other-key"], cases["exe"]
    assert unsigned["begin"] == {"ok": str(folder / "plain.deb")}
    assert unsigned["chunk"] == {"ok": 500}
    assert unsigned["event"] == '{"received":500,"total":0,"percent":-1}'
    assert unsigned["install"] == {"err": "installer not started: it is not signed"}
    assert other_signed["chunk"] == {"ok": len(other)}
    assert other_signed["install"] == {
        "err": "installer not started: its signature does not match the update key"}
    assert windows["event"] == '{"received":1000,"total":1000,"percent":100}'
    assert windows["install"] == {"err": "Failed to start installer: Permission denied"}
    assert cases["tampered"]["install"] == {
        "err": "installer not started: its signature does not match the update key"}
    assert cases["truncated"]["install"] == {"err": "installer not started: it is not signed"}
    # Asked again, each gives the same answer: a refusal leaves nothing to start.
    assert all(c["again"] == c["install"] for c in cases.values()), cases
    # Refused files stay as they came; the Windows installer lost only its trailer.
    assert (folder / "plain.deb").read_bytes() == plain
    assert (folder / "other.deb").read_bytes() == other
    assert (folder / "tampered.deb").read_bytes() == bytes(tampered)
    assert (folder / "truncated.deb").read_bytes() == truncated
    assert (folder / "Setup-2.0.EXE").read_bytes() == exe[:-SIG_LEN]
    # Only the verified Windows installer got a read-only copy of its own.
    copies = [p for p in folder.rglob("*") if p.parent != folder]
    assert [p.name for p in copies] == ["Setup-2.0.EXE"]
    assert copies[0].read_bytes() == exe[:-SIG_LEN]
    assert stat.S_IMODE(copies[0].stat().st_mode) == 0o400

    still = up.report("still-here")
    assert still["begin"] == {"ok": str(folder / "again.msi")}
    assert shell.alive()
    assert up.runs() == []


# Streams the signed /dl/korvo-2.0.deb in one chunk and installs it; AFTER then
# runs with `install` (its answer) and `unsigned` (/dl/unsigned.deb as base64).
INSTALL_THEN = """
    var b64 = await fetchBase64("/dl/korvo-2.0.deb"), unsigned = await fetchBase64("/dl/unsigned.deb");
    await call("korvo_update_begin", {filename: "korvo-2.0.deb"});
    await call("korvo_update_chunk", {data: b64});
    var install = await call("korvo_update_install", {});
%(after)s
"""


def start_install_then(up, after):
    installer = installer_bytes(5000)
    up.signed("korvo-2.0.deb", installer)
    up.world.page(up.product.app_host, "/dl/unsigned.deb", installer_bytes(4000)[::-1])
    return installer, up.start(INSTALL_THEN.replace("%(after)s", after))


REPLACE = """
    var begin = await call("korvo_update_begin", {filename: "korvo-2.0.deb"});
    var chunk = await call("korvo_update_chunk", {data: unsigned});
    kvReport({event: "replaced", install: install, begin: begin, chunk: chunk});
"""


@pytest.mark.parametrize("delay", [0.0, 0.5], ids=["reads-at-once", "reads-later"])
def test_a_new_download_of_the_same_name_does_not_reach_the_started_installer(world, product, delay):
    up = Update(world, product, handler_delay=delay)
    installer, shell = start_install_then(up, REPLACE)

    replaced = up.report("replaced")
    download = up.folder / "korvo-2.0.deb"
    assert replaced["begin"] == {"ok": str(download)}
    assert replaced["chunk"] == {"ok": 4000}
    assert shell.wait(10) == 0
    run, = wait_until(up.runs, 5 + delay, "the installer's record")
    assert run["sha256"] == hashlib.sha256(installer).hexdigest()
    started = up.started(replaced["install"], "korvo-2.0.deb")
    assert run["argv"] == [str(started)]
    assert started.read_bytes() == installer
    assert download.read_bytes() == installer_bytes(4000)[::-1]


AGAIN = """
    var again = await call("korvo_update_install", {});
    kvReport({event: "again", install: install, again: again});
"""


def test_a_second_install_within_the_delay_starts_the_same_bytes_again(world, product):
    up = Update(world, product)
    installer, shell = start_install_then(up, AGAIN)

    again = up.report("again")
    started = up.started(again["install"], "korvo-2.0.deb")
    assert again["again"] == again["install"]
    assert shell.wait(10) == 0
    runs = wait_until(lambda: len(up.runs()) >= 2 and up.runs(), 5, "two installer records")
    digest = hashlib.sha256(installer).hexdigest()
    assert [(r["argv"], r["sha256"]) for r in runs] == [([str(started)], digest)] * 2


RETRY = """
    kvReport({event: "failed", install: install});
    while ((await fetch("/go", {cache: "no-store"})).status !== 200) await sleep(50);
    kvReport({event: "retried", install: await call("korvo_update_install", {})});
"""


def test_an_install_whose_start_failed_can_be_retried_without_a_new_download(world, product):
    up = Update(world, product)
    (up.bin / "xdg-open").unlink()
    installer, shell = start_install_then(up, RETRY)

    failed = up.report("failed")
    assert failed["install"] == {"err": "Failed to start installer: No such file or directory"}
    time.sleep(INSTALL_EXIT_DELAY + 0.5)
    assert shell.alive()
    up.add_xdg_open()
    world.page(product.app_host, "/go", "go")

    retried = up.report("retried")
    started = up.started(retried["install"], "korvo-2.0.deb")
    assert shell.wait(10) == 0
    run, = wait_until(up.runs, 5, "the installer's record")
    assert (run["argv"], run["sha256"]) == ([str(started)], hashlib.sha256(installer).hexdigest())
