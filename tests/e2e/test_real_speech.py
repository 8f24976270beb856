"""tts_speak and tts_stop through the real spd-say to speech-dispatcher (its
espeak-ng module speaking into a PulseAudio null sink), proven by the server's
own log at its most verbose level: to a running server, and to one that the
first call has to start on a loaded machine."""

import json
import os
import re
import shutil
import time

from harness.world import wait_until
from speech.pages import open_gate, page_lib, start_pulse, wait_event

TEXT = "-r 100 سلام korvo-marker"  # begins with a dash, holds Persian letters


def speechd_config(conf, log):
    """A configuration folder for speech-dispatcher, logging everything into
    the folder log."""
    shutil.copytree("/etc/speech-dispatcher", conf)
    log.mkdir()
    (conf / "speechd.conf").write_text(f"""
LogLevel 5
LogDir "{log}"
AudioOutputMethod "pulse"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
DefaultLanguage "en"
""")
    return log / "speech-dispatcher.log"


def start_speechd(world, env):
    conf = world.root / "speechd"
    log = world.root / "speechd-log"
    speechd_config(conf, log)
    sock = world.runtime_dir / "speechd.sock"
    world.start(["speech-dispatcher", "--run-single", "--timeout", "0", "--log-level", "5",
                 "--config-dir", conf, "--log-dir", log, "--communication-method", "unix_socket",
                 "--socket-path", sock, "--module-dir", "/usr/lib/speech-dispatcher-modules"],
                env=env)
    wait_until(sock.exists, 15, "speech-dispatcher's socket")
    return log / "speech-dispatcher.log", {"SPEECHD_ADDRESS": f"unix_socket:{sock}"}


def log_time(line):
    """The time of a server log line ("[Thu Dec 31 18:10:14 2026 : 938552] ..."), in s."""
    m = re.match(r"\[(.+?) : (\d+)\]", line)
    return time.mktime(time.strptime(m.group(1), "%a %b %d %H:%M:%S %Y")) + int(m.group(2)) / 1e6


def client_lines(log):
    """What clients sent to the server, in order (its "DATA:|" log lines)."""
    text = log.read_text(encoding="utf-8", errors="replace") if log.exists() else ""
    return [line.split("DATA:|", 1)[1] for line in text.splitlines() if ":DATA:|" in line]


def test_speak_and_stop_reach_speech_dispatcher(world, product):
    pulse = start_pulse(world, "module-null-sink sink_name=nowhere")
    log, speechd = start_speechd(world, pulse)
    world.page(product.app_host, product.panel_path, page_lib(product) + """<script>
      KV.run(async function () {
        var available = await KV.invoke("tts_available", {});
        var speak = await KV.invoke("tts_speak", {text: %s, lang: "de-DE", rate: 1.5});
        KV.report({event: "spoke", available: available, speak: speak});
        await KV.gate("stop");
        KV.report({event: "stopped", stop: await KV.invoke("tts_stop", {})});
      });
    </script>""" % json.dumps(TEXT))
    # The real PATH: `which` finds Debian's spd-say.
    world.start_shell(env={"KORVO_SHARED_SIGNIN": "0", **pulse, **speechd})

    spoke = wait_event(world, "spoke")
    assert spoke["available"] == {"ok": True} and spoke["speak"] == {"ok": None}
    wait_until(lambda: "Command sent to output module: |<speak>" + TEXT in
               log.read_text(encoding="utf-8", errors="replace"), 20, "the text at the espeak-ng module")
    lines = client_lines(log)
    said = lines.index(TEXT)
    assert "CANCEL ALL" in lines[:said]  # the cancelling run came first
    settings = lines[lines.index("CANCEL ALL"):said]
    assert "SET SELF LANGUAGE de" in settings and "SET SELF RATE 50" in settings

    open_gate(world, product.app_host, "stop")
    assert wait_event(world, "stopped")["stop"] == {"ok": None}
    wait_until(lambda: "CANCEL ALL" in client_lines(log)[said:], 20, "the stop at the server")


BUSY_LOOPS = 3
COLD_RUNS = 3


def test_the_first_speak_starts_the_server_and_is_spoken_under_load(world, product):
    """No server runs: the first client call starts one (speech-dispatcher's
    autospawn), which takes long on a loaded machine. The shell is pinned to
    one CPU beside busy loops; the first tts_speak's text must still reach the
    server. A fresh runtime and configuration folder each run give a fresh,
    cold server."""
    pulse = start_pulse(world, "module-null-sink sink_name=nowhere")
    cpu = str(max(os.sched_getaffinity(0)))
    for _ in range(BUSY_LOOPS):
        world.start(["taskset", "-c", cpu, "/usr/bin/python3", "-c", "while True: pass"],
                    name="busy")
    for run in range(COLD_RUNS):
        marker = f"cold-start-{run}"
        home = world.root / f"cold-{run}"
        runtime = home / "run"
        runtime.mkdir(parents=True, mode=0o700)
        log = speechd_config(home / "config" / "speech-dispatcher", home / "log")
        world.page(product.app_host, product.panel_path, page_lib(product) + """<script>
          KV.run(async function () {
            var asked = Date.now(), speak = await KV.invoke("tts_speak", {text: %s});
            KV.report({event: "spoke", run: %d, speak: speak, asked: asked,
                       ms: Date.now() - asked});
          });
        </script>""" % (json.dumps(marker), run))
        shell = world.start(["taskset", "-c", cpu, product.shell_binary], name="shell", env={
            "KORVO_SHARED_SIGNIN": "0", "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": home / "config", **pulse})

        spoke = wait_event(world, "spoke", timeout=120, run=run)
        assert spoke["speak"] == {"ok": None}
        wait_until(lambda: marker in client_lines(log), 60, f"run {run}'s text at the server")
        lines = client_lines(log)
        assert "CANCEL ALL" in lines[:lines.index(marker)]  # the cancelling run came first
        text = log.read_text(encoding="utf-8", errors="replace").splitlines()
        cancel = next(line for line in text if ":DATA:|CANCEL ALL" in line)
        print(f"run {run}: answered after {spoke['ms']} ms; the cancel reached the server "
              f"{(log_time(cancel) - spoke['asked'] / 1000) * 1000:.0f} ms after the call")
        shell.stop()
