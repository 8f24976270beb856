"""The page's speech messages answered by the desktop bridge, in the real
shell and real WebKit, with the recording stand-in for spd-say first on PATH.
What the bridge calls is read from the page's side of the shell object (its
call events), what reaches spd-say from the stand-in's record."""

import json

from speech.pages import SpdSay, page_lib, start_panel, wait_event

LONG = "  " + "ab" * 250  # 502 units: cut to 400, then trimmed at the front


def test_speak_messages_from_the_own_origin(world, product):
    spd, _ = start_panel(world, product, r"""
      function post(m) { window.postMessage(m, "*"); }
      // No probe yet: a stop calls nothing.
      post({type: "korvo.tts.stop"});
      await KV.sleep(300);
      var beforeProbe = KV.calls.slice();
      // Two pings in a row: the second arrives while tts_available is pending.
      post({type: "korvo.tts.ping"}); post({type: "korvo.tts.ping"});
      await KV.until(function () { return KV.pongs.length >= 1; });
      await KV.sleep(500);
      var pongsOfTwo = KV.pongs.length;
      post({type: "korvo.tts.ping"});
      await KV.until(function () { return KV.pongs.length >= 2; });
      var n = KV.calls.length;
      post({type: "korvo.tts.speak", text: %(long)s});
      post({type: "korvo.tts.speak", text: " \n\t  "});
      post({type: "korvo.tts.speak", text: 42});
      post({type: "korvo.tts.speak"});
      post({type: "korvo.tts.bogus", text: "bogus"});
      post({type: "korvo.tts.speak", text: "x".repeat(399) + "\ud83d\ude00"});
      var rates = [0, -1, 2.5, NaN, "1.5", null, 2, 0.5, 1.125];
      for (var i = 0; i < rates.length; i++) post({type: "korvo.tts.speak", text: "rate" + i, rate: rates[i]});
      post({type: "korvo.tts.speak", text: "lang-empty", lang: ""});
      post({type: "korvo.tts.speak", text: "lang-de", lang: "de"});
      post({type: "korvo.tts.speak", text: "lang-en", lang: "en_US"});
      post({type: "korvo.tts.speak", text: "lang-number", lang: 7});
      post({type: "korvo.tts.speak", text: "-dash"});
      post({type: "korvo.tts.stop"});
      await KV.until(function () { return KV.calls.length >= n + 17; });
      await KV.sleep(300);
      KV.report({event: "done", beforeProbe: beforeProbe, pongsOfTwo: pongsOfTwo,
                 pongs: KV.pongs, calls: KV.calls, desktop: window.__KORVO_DESKTOP__ === true});
    """ % {"long": json.dumps(LONG)})
    done = wait_event(world, "done")
    own = product.platform_origin
    assert done["beforeProbe"] == []
    assert done["pongsOfTwo"] == 1
    assert done["pongs"] == [own, own]
    assert done["desktop"] is True
    calls = done["calls"]
    assert [c[0] for c in calls].count("tts_available") == 1
    assert calls[0] == ["tts_available", {}]
    speaks = [c[1] for c in calls if c[0] == "tts_speak"]
    fa = {"lang": "fa-IR", "rate": 1}
    assert speaks == [
        {"text": LONG[:400].strip(), **fa},
        {"text": "x" * 399 + "\ud83d", **fa},
        *[{"text": f"rate{i}", "lang": "fa-IR", "rate": r}
          for i, r in enumerate([1, 1, 1, 1, 1, 1, 2, 0.5, 1.125])],
        {"text": "lang-empty", "lang": "", "rate": 1},
        {"text": "lang-de", "lang": "de", "rate": 1},
        {"text": "lang-en", "lang": "en_US", "rate": 1},
        {"text": "lang-number", **fa},
        {"text": "-dash", **fa},
    ]
    assert calls[-1] == ["tts_stop", {}]

    # What reached spd-say: every speak after its own "-C", then the stop's "-C".
    spd.wait_runs(lambda runs: len(runs) >= 2 * 16 + 1)
    spoken = sorted(spd.spoken(), key=lambda a: a[-1])
    # A pair cut in half reaches the shell as a lone surrogate: spoken as U+FFFD.
    expect = [["-r", "0", "-l", "fa", "--", LONG[:400].strip()],
              ["-r", "0", "-l", "fa", "--", "x" * 399 + "\ufffd"]]
    expect += [["-r", r, "-l", "fa", "--", f"rate{i}"] for i, r in
               enumerate(["0", "0", "0", "0", "0", "0", "100", "-50", "13"])]
    expect += [["-r", "0", "-l", "", "--", "lang-empty"], ["-r", "0", "-l", "de", "--", "lang-de"],
               ["-r", "0", "-l", "en", "--", "lang-en"], ["-r", "0", "-l", "fa", "--", "lang-number"],
               ["-r", "0", "-l", "fa", "--", "-dash"]]
    assert spoken == sorted(expect, key=lambda a: a[-1])
    assert spd.runs().count(["-C"]) == len(spoken) + 1


FRAME = r"""
  var label = %(label)s;
  parent.postMessage({type: "korvo.tts.speak", text: label}, "*");
  parent.postMessage({type: "korvo.tts.ping"}, "*");
  await KV.sleep(1000);
  parent.postMessage({done: label, pongs: KV.pongs}, "*");
"""


def frame_page(product, label):
    return page_lib(product) + ("<script>KV.run(async function () {%s});</script>"
                                % (FRAME % {"label": json.dumps(label)}))


def test_messages_from_frames_of_other_origins(make_world, product):
    world = make_world(display=True, hosts=["localhost"])
    d = product.platform_domain
    frames = {  # label: (frame address, trusted)
        "other": ("https://other.test/frame.html", False),
        "evil": (f"https://evil{d}/frame.html", False),  # ends with the domain's text, no dot
        "domain": (f"https://{d}/frame.html", True),
        "deep": (f"https://deep.sub.{d}:8443/frame.html", True),  # the port does not matter
        "sibling": (product.sibling_origin + "/frame.html", True),
        "localhost": ("https://localhost:8443/frame.html", True),
        # An https page cannot hold an http frame (mixed content), so the
        # scheme's indifference is left to the unit test of the page script.
        "loopback": ("https://127.0.0.1:8443/frame.html", True),
    }
    for label, (url, _) in frames.items():
        host = url.split("/")[2].split(":")[0]
        world.page(host, "/frame.html", frame_page(product, label))
    # An opaque origin ("null") is trusted only by a document that is itself opaque.
    sandboxed = ('<iframe sandbox="allow-scripts" srcdoc="%s"></iframe>'
                 % frame_page(product, "sandboxed").replace("&", "&amp;").replace('"', "&quot;"))
    # A sub-frame of the own origin has neither the bridge nor the shell object.
    world.page(product.app_host, "/sub.html", page_lib(product) + r"""<script>KV.run(async function () {
      window.postMessage({type: "korvo.tts.ping"}, "*");
      window.postMessage({type: "korvo.tts.speak", text: "sub"}, "*");
      await KV.sleep(1000);
      parent.postMessage({done: "sub", pongs: KV.pongs, shell: typeof window.__KORVO_SHELL__,
                          desktop: typeof window.__KORVO_DESKTOP__}, "*");
    });</script>""")
    spd = SpdSay(world)
    start_panel(world, product, r"""
      var done = {};
      window.addEventListener("message", function (e) { if (e.data && e.data.done) done[e.data.done] = e.data; });
      window.postMessage({type: "korvo.tts.ping"}, "*");
      await KV.until(function () { return KV.pongs.length === 1; });
      var urls = %(urls)s;
      var html = %(sandboxed)s + '<iframe src="/sub.html"></iframe>';
      for (var i = 0; i < urls.length; i++) html += '<iframe src="' + urls[i] + '"></iframe>';
      document.body.insertAdjacentHTML("beforeend", html);
      await KV.until(function () { return Object.keys(done).length === urls.length + 2; }, 20000);
      await KV.sleep(300);
      KV.report({event: "done", frames: done, calls: KV.calls});
    """ % {"urls": json.dumps([u for u, _ in frames.values()]), "sandboxed": json.dumps(sandboxed).replace("</", "<\\/")},
                spd=spd)
    done = wait_event(world, "done")
    trusted = sorted(label for label, (_, ok) in frames.items() if ok)
    spoken = [c[1]["text"] for c in done["calls"] if c[0] == "tts_speak"]
    assert sorted(spoken) == trusted
    own = product.platform_origin
    for label, (_, ok) in frames.items():
        assert done["frames"][label]["pongs"] == ([own] if ok else []), label
    assert done["frames"]["sandboxed"]["pongs"] == []
    assert done["frames"]["sub"] == {"done": "sub", "pongs": [], "shell": "undefined",
                                     "desktop": "undefined"}
    spd.wait_runs(lambda runs: len(spd.spoken()) >= len(trusted))
    assert sorted(argv[-1] for argv in spd.spoken()) == trusted


def test_opaque_document_pongs_to_any_origin(world, product):
    # The panel page served sandboxed (no allow-same-origin): its origin is "null".
    spd = SpdSay(world)
    page = world.www / product.app_host / product.panel_path.lstrip("/")
    world.set_handler(f"""
def handle(req):
    if req.path_only == {product.panel_path!r}:
        return 200, {{"Content-Type": "text/html; charset=utf-8",
                     "Content-Security-Policy": "sandbox allow-scripts"}}, open({str(page)!r}, "rb").read()
""")
    start_panel(world, product, r"""
      window.postMessage({type: "korvo.tts.ping"}, "*");
      await KV.until(function () { return KV.pongs.length === 1; });
      window.postMessage({type: "korvo.tts.speak", text: "opaque"}, "*");
      await KV.until(function () { return KV.calls.length === 2; });
      KV.report({event: "done", origin: window.origin, pongs: KV.pongs, calls: KV.calls});
    """, spd=spd)
    done = wait_event(world, "done")
    assert done["origin"] == "null"
    assert done["pongs"] == ["null"]
    assert done["calls"][1] == ["tts_speak", {"text": "opaque", "lang": "fa-IR", "rate": 1}]
    spd.wait_runs(lambda runs: spd.spoken() == [["-r", "0", "-l", "fa", "--", "opaque"]])


def test_refused_shell_calls_give_no_pong_and_no_speech(world, product):
    # The shell object cannot be taken from a page (it is a fixed property of
    # every top-level document), so a page whose calls the shell refuses
    # stands in for it: other.test is outside every allowed origin.
    spd = SpdSay(world)
    world.page("other.test", "/refused.html", page_lib(product) + r"""<script>KV.run(async function () {
      window.postMessage({type: "korvo.tts.ping"}, "*");
      window.postMessage({type: "korvo.tts.speak", text: "first"}, "*");
      await KV.sleep(800);
      window.postMessage({type: "korvo.tts.ping"}, "*");
      window.postMessage({type: "korvo.tts.speak", text: "second"}, "*");
      window.postMessage({type: "korvo.tts.stop"}, "*");
      await KV.sleep(800);
      var direct = await KV.invoke("tts_available", {});
      KV.report({event: "done", pongs: KV.pongs, calls: KV.calls, direct: direct});
    });</script>""")
    start_panel(world, product, 'location.href = "https://other.test/refused.html";', spd=spd)
    done = wait_event(world, "done")
    assert done["direct"] == {"err": "Command tts_available not allowed by ACL"}
    assert done["pongs"] == []
    # Asked once for the document, never again; nothing spoken or stopped.
    assert done["calls"] == [["tts_available", {}], ["tts_available", {}]]
    assert spd.runs() == []
