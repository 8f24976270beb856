"""Pieces shared by the speech, launcher-guard and permission tests: the
recording stand-in for spd-say and a small script library for test pages."""

import json
import os
from pathlib import Path

from harness.world import PATH, read_jsonl, wait_until

HERE = Path(__file__).resolve().parent
STANDIN = HERE.parent.parent / "speech" / "spd-say-standin.py"


class SpdSay:
    """The recording stand-in for spd-say, first on the shell's PATH. Every run
    appends {"argv", "stdin", "stdout", "stderr"} as one JSON line to a file.
    `which` stays the real one. With present=False the PATH holds `which` but
    no spd-say at all, until install() puts the stand-in there."""

    def __init__(self, world, present=True, hang=None):
        self.hang = hang  # seconds every run sleeps after recording itself
        self.bin = world.root / "spd-bin"
        self.bin.mkdir(exist_ok=True)
        self.log = world.root / "spd-say.jsonl"
        # /usr/bin (and /bin, its link) holds the real spd-say, so it is left
        # off PATH: of it, only `which` (and nsenter, which enters the world)
        # are linked here.
        for tool in ("which", "nsenter"):
            (self.bin / tool).symlink_to(os.path.realpath(f"/usr/bin/{tool}"))
        self.path = ":".join([str(self.bin)] + [d for d in PATH.split(":")
                                                if os.path.realpath(d) != "/usr/bin"])
        if present:
            self.install()

    def install(self):
        (self.bin / "spd-say").symlink_to(STANDIN)

    def remove(self):
        (self.bin / "spd-say").unlink()

    def env(self):
        env = {"PATH": self.path, "KORVO_SPD_LOG": str(self.log), "KORVO_SHARED_SIGNIN": "0"}
        if self.hang is not None:
            env["KORVO_SPD_HANG"] = str(self.hang)
        return env

    def runs(self):
        """Every run so far: a list of argv lists (program name not included)."""
        return [r["argv"] for r in self.records()]

    def records(self):
        return read_jsonl(self.log)

    def wait_runs(self, predicate, timeout=15, what="spd-say runs"):
        return wait_until(lambda: predicate(self.runs()), timeout, what)

    def spoken(self):
        """The speaking runs (not the cancelling "-C" ones)."""
        return [argv for argv in self.runs() if argv != ["-C"]]


def page_lib(product):
    """A <script> for test pages, defining KV:
      KV.report(obj)       POST obj (as JSON text under "json") to /__report of the page's own host (else the platform)
      KV.calls             every command call the page's shell object made: [name, args]
      KV.pongs             origins of the "korvo.tts.pong" messages this window got
      KV.invoke(name, a)   promise of {ok: answer} or {err: text}
      KV.sleep(ms), KV.until(fn, ms)
      KV.gate(name)        waits until the test writes the gate file /__gate/<name>
      KV.run(async fn)     runs fn, reporting {event: "error"} when it throws
    """
    return """<meta charset="utf-8"><script>
var KV = (function () {
  var PLATFORM = %s;
  var base = /^https?:$/.test(location.protocol) ? location.protocol + "//" + location.host : PLATFORM;
  var calls = [], pongs = [];
  document.addEventListener("korvo-shell-invoke", function (e) {
    var d = String(e.detail);
    calls.push(JSON.parse(d.slice(d.indexOf(":") + 1)));
  }, true);
  window.addEventListener("message", function (e) {
    if (e.data && e.data.type === "korvo.tts.pong") pongs.push(e.origin);
  });
  function report(o) {
    return fetch(base + "/__report", {method: "POST", mode: "cors", keepalive: true,
      headers: {"Content-Type": "application/json"},
      // Sent as JSON text inside JSON, so that lone surrogates survive.
      body: JSON.stringify({event: o.event, json: JSON.stringify(o)})});
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  async function until(fn, ms) {
    var end = Date.now() + (ms || 10000);
    while (!fn()) { if (Date.now() > end) throw new Error("timed out: " + fn); await sleep(20); }
  }
  async function gate(name) {
    for (;;) {
      try { if ((await fetch(base + "/__gate/" + name, {cache: "no-store"})).ok) return; } catch (e) {}
      await sleep(50);
    }
  }
  function invoke(name, args) {
    var shell = window.__KORVO_SHELL__;
    return shell.invoke(name, args).then(function (v) { return {ok: v === undefined ? null : v}; },
                                          function (e) { return {err: String(e)}; });
  }
  function run(fn) {
    fn().catch(function (e) { report({event: "error", message: String(e) + " / calls " + JSON.stringify(calls) +
                                        " / pongs " + JSON.stringify(pongs)}); });
  }
  return {report: report, calls: calls, pongs: pongs, invoke: invoke, sleep: sleep,
          until: until, gate: gate, run: run};
})();
</script>
""" % json.dumps(product.platform_origin)


def start_panel(world, product, script, spd=None):
    """Serves the panel page running script (the body of an async function,
    under KV.run) and starts the shell with spd (a fresh SpdSay by default)
    first on PATH; gives (spd, shell)."""
    spd = spd or SpdSay(world)
    world.page(product.app_host, product.panel_path,
               page_lib(product) + "<script>KV.run(async function () {\n" + script + "\n});</script>")
    return spd, world.start_shell(env=spd.env())


def open_gate(world, host, name):
    world.page(host, "/__gate/" + name, "ok")


def wait_event(world, event, timeout=30, **fields):
    """The page's first report of `event` (having the given fields); fails at
    once on a reported error."""
    def find():
        for r in world.reports():
            data = r.get("data") or {}
            if "json" in data:
                data = json.loads(data["json"])
            if data.get("event") == "error":
                raise AssertionError("page script failed: " + str(data.get("message")))
            if data.get("event") == event and all(data.get(k) == v for k, v in fields.items()):
                return data
        return None
    return wait_until(find, timeout, f"the page's {event!r} report")


def start_pulse(world, module):
    """A private PulseAudio server holding one module (a null source or
    sink); gives the environment that reaches it."""
    sock = world.runtime_dir / "pulse-native"
    world.start(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm",
                 "--use-pid-file=no", "--log-target=stderr",
                 "-L", f"module-native-protocol-unix socket={sock}", "-L", module])
    env = {"PULSE_SERVER": f"unix:{sock}"}
    name = module.split("_name=")[1].split()[0]
    wait_until(lambda: name in world.run(["pactl", "list", "short", "sources"], env=env).stdout,
               15, "the PulseAudio server")
    return env
