"""The speech commands called by the page through the shell object, in the
real shell, with the recording stand-in for spd-say first on PATH."""

import json
from pathlib import Path

from harness.world import children_of, is_zombie, wait_until
from speech.pages import SpdSay, open_gate, start_panel, wait_event

PERSIAN = "ب" * 400  # 800 bytes, 400 characters
EMOJI = "😀" * 400  # 800 UTF-16 units, 400 characters
TEN = "abcdefghij"

# (arguments of tts_speak, what follows "spd-say": None = nothing started)
SPEAK_CASES = [
    ({"text": TEN * 100}, ["-r", "0", "--", TEN * 40]),
    ({"text": PERSIAN}, ["-r", "0", "--", PERSIAN]),
    ({"text": PERSIAN + "پ"}, ["-r", "0", "--", PERSIAN]),
    ({"text": EMOJI}, ["-r", "0", "--", EMOJI]),
    ({"text": "  \n \t\r\n  "}, None),
    ({"text": "\u3000\u00a0\u2028"}, None),
    ({"text": "  word  "}, ["-r", "0", "--", "  word  "]),
    ({"text": "r0", "rate": 0}, ["-r", "-90", "--", "r0"]),
    ({"text": "r3", "rate": 3}, ["-r", "100", "--", "r3"]),
    ({"text": "r1.005", "rate": 1.005}, ["-r", "0", "--", "r1.005"]),
    ({"text": "r1.125", "rate": 1.125}, ["-r", "13", "--", "r1.125"]),
    ({"text": "r0.875", "rate": 0.875}, ["-r", "-13", "--", "r0.875"]),
    ({"text": "rnull", "rate": None}, ["-r", "0", "--", "rnull"]),
    ({"text": "l-empty", "lang": ""}, ["-r", "0", "-l", "", "--", "l-empty"]),
    ({"text": "l-de", "lang": "de"}, ["-r", "0", "-l", "de", "--", "l-de"]),
    ({"text": "l-fa", "lang": "fa-IR"}, ["-r", "0", "-l", "fa", "--", "l-fa"]),
    ({"text": "-r 100 --help"}, ["-r", "0", "--", "-r 100 --help"]),
    ({"text": "--"}, ["-r", "0", "--", "--"]),
]

SCRIPT = r"""
  var cases = %(cases)s, answers = [];
  // One call at a time: the stand-in's lines then come in the order of the calls.
  for (var i = 0; i < cases.length; i++) {
    answers.push(await KV.invoke("tts_speak", cases[i]));
    KV.report({event: "spoke", i: i});
    await KV.gate("spoke" + i);
  }
  var stop = await KV.invoke("tts_stop", {});
  var available = await KV.invoke("tts_available", {});
  KV.report({event: "first", answers: answers, stop: stop, available: available});
  await KV.gate("changed");
  KV.report({event: "after", available: await KV.invoke("tts_available", {}),
             speak: await KV.invoke("tts_speak", {text: "later"}),
             stop: await KV.invoke("tts_stop", {})});
"""


def test_speak_and_stop_reach_spd_say_and_the_answer_is_cached(world, product):
    spd = SpdSay(world)
    start_panel(world, product, SCRIPT % {"cases": json.dumps([a for a, _ in SPEAK_CASES])}, spd)
    seen = 0
    for i, (args, expect) in enumerate(SPEAK_CASES):
        wait_event(world, "spoke", i=i)
        if expect is not None:
            spd.wait_runs(lambda runs: len(runs) >= seen + 2, what=f"the runs of case {i}")
        runs = spd.runs()[seen:]
        assert runs == ([] if expect is None else [["-C"], expect]), args
        seen += len(runs)
        open_gate(world, product.app_host, f"spoke{i}")

    first = wait_event(world, "first")
    assert first["answers"] == [{"ok": None}] * len(SPEAK_CASES)
    assert first["stop"] == {"ok": None} and first["available"] == {"ok": True}
    assert spd.runs()[seen:] == [["-C"]]
    # Speaking runs write nowhere; the cancelling ones keep the shell's streams.
    records = spd.records()
    assert all(r["stdout"] == r["stderr"] == "/dev/null" for r in records if r["argv"] != ["-C"])
    assert all(r["stdout"] != "/dev/null" for r in records if r["argv"] == ["-C"])

    # spd-say goes away: the availability stays as first answered, the others look again.
    spd.remove()
    open_gate(world, product.app_host, "changed")
    after = wait_event(world, "after")
    assert after == {"event": "after", "available": {"ok": True},
                     "speak": {"err": "no tts backend"}, "stop": {"ok": None}}
    assert len(spd.runs()) == seen + 1


def test_without_spd_say(world, product):
    spd = SpdSay(world, present=False)
    start_panel(world, product, r"""
      var first = {available: await KV.invoke("tts_available", {}),
                   speak: await KV.invoke("tts_speak", {text: "hello", lang: "de", rate: 1.5}),
                   stop: await KV.invoke("tts_stop", {})};
      KV.report({event: "first", first: first});
      await KV.gate("changed");
      KV.report({event: "after", available: await KV.invoke("tts_available", {}),
                 speak: await KV.invoke("tts_speak", {text: "now"})});
    """, spd)
    first = wait_event(world, "first")["first"]
    assert first == {"available": {"ok": False}, "speak": {"err": "no tts backend"},
                     "stop": {"ok": None}}
    # Installed later: tts_available keeps its first answer, tts_speak finds it.
    spd.install()
    open_gate(world, product.app_host, "changed")
    after = wait_event(world, "after")
    assert after["available"] == {"ok": False} and after["speak"] == {"ok": None}
    spd.wait_runs(lambda runs: runs == [["-C"], ["-r", "0", "--", "now"]])


def test_a_hanging_speech_server_does_not_hold_the_window(world, product):
    """Every spd-say run hangs: ten speech calls at once, then a window command
    behind them, which is still answered within a few seconds."""
    spd = SpdSay(world, hang=600)
    _, shell = start_panel(world, product, r"""
      var calls = [];
      for (var i = 0; i < 5; i++) {
        calls.push(KV.invoke("tts_stop", {}), KV.invoke("tts_speak", {text: "t" + i}));
      }
      var start = Date.now();
      var ready = await KV.invoke("korvo_app_ready", {});
      KV.report({event: "ready", ready: ready, ms: Date.now() - start,
                 answers: await Promise.all(calls)});
    """, spd)
    got = wait_event(world, "ready", timeout=60)
    print(f"window command answered after {got['ms']} ms behind ten speech calls")
    assert got["ready"] == {"ok": None}
    assert got["ms"] < 10000
    assert got["answers"] == [{"ok": None}] * 10

    def cmdline(pid):
        try:
            return Path(f"/proc/{pid}/cmdline").read_bytes()
        except OSError:
            return b""

    def left():
        return [p for p in children_of().get(shell.pid, []) if is_zombie(p) or b"spd-say" in cmdline(p)]
    # The first cancelling run goes on from the main loop; the later calls
    # wait for it rather than start more. It is killed after its limit and
    # reaped, and the speech that waited for it is dropped: no spd-say child is
    # left, not even a zombie.
    wait_until(lambda: not left(), 30, "the hanging cancel to be killed and reaped")
    assert left() == []
    assert spd.runs() == [["-C"]]
