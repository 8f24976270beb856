"""Who can reach the page channel: sub-frames of the panel page, whatever
their origin, cannot; the top page's own scripts cannot reach the native
handler nor change the address the check sees."""

import json
import time

from harness.world import wait_until
from test_commands import Driver, install_speech_standins, not_allowed

# Every way a sub-frame might get a command run; reports what each one gave.
FRAME_JS = r"""<script>
(function () {
  var out = {origin: location.origin};
  function attempt(name, fn) {
    try { out[name] = String(fn()); } catch (e) { out[name] = "threw " + e.name; }
  }
  var CALL = '["korvo_window_ctl",{"op":"fullscreen"}]';
  attempt("shell", function () { return typeof window.__KORVO_SHELL__; });
  attempt("webkit", function () { return typeof window.webkit; });
  attempt("handler", function () { return typeof window.webkit.messageHandlers.korvo; });
  attempt("emit", function () { return typeof window.__korvoEmit; });
  attempt("topShell", function () { return typeof top.__KORVO_SHELL__; });
  attempt("topInvoke", function () { return top.__KORVO_SHELL__.invoke("korvo_window_ctl", {op: "fullscreen"}); });
  attempt("topDocument", function () {
    top.document.dispatchEvent(new CustomEvent("korvo-shell-invoke", {detail: "901:" + CALL}));
    return "dispatched";
  });
  attempt("ownDocument", function () {
    document.dispatchEvent(new CustomEvent("korvo-shell-invoke", {detail: "902:" + CALL}));
    return "dispatched";
  });
  attempt("domain", function () {
    document.domain = PLATFORM_DOMAIN;
    return typeof top.document;
  });
  // postMessage: the channel's own texts, and the page script's speech protocol.
  top.postMessage("903:" + CALL, "*");
  top.postMessage({detail: "904:" + CALL, type: "korvo-shell-invoke"}, "*");
  top.postMessage({type: "korvo.tts.speak", text: "from the frame"}, "*");
  // After the first probe has had time to end (a ping during it is answered as "no speech").
  setTimeout(function () { top.postMessage({type: "korvo.tts.ping"}, "*"); }, 700);
  var pongs = 0;
  addEventListener("message", function (e) {
    if (e.data && e.data.type === "korvo.tts.pong") pongs++;
  });
  setTimeout(function () { out.pongs = pongs; kvReport({event: "frame", result: out}); }, 1500);
})();
</script>
"""

# The top page counts every answer and event the channel delivers to it.
TOP_WATCH = r"""<script>
window.__answers = [];
document.addEventListener("korvo-shell-answer", function (e) { window.__answers.push(e.detail); });
</script>
"""


def frame_page(world, host, platform_domain):
    return world.page(host, "/frame.html", "<!doctype html><title>frame</title>"
                      + f"<script>var PLATFORM_DOMAIN = {json.dumps(platform_domain)};</script>"
                      + world.report_js() + FRAME_JS)


def start_with_frame(world, product, frame_host, env=None):
    d = Driver(world)
    src = frame_page(world, frame_host, product.platform_domain)
    d.page(product.app_host, product.panel_path, TOP_WATCH + f"<iframe src='{src}'></iframe>")
    d.shell = world.start_shell(env=env)
    d.wait_ready(product.panel_url)
    report = world.wait_report(lambda r: r["data"].get("event") == "frame")
    return d, report["data"]["result"]


def assert_frame_reached_nothing(world, d, result, frame_host):
    assert result["origin"] == f"https://{frame_host}"
    assert result["shell"] == "undefined"
    assert result["emit"] == "undefined"
    # window.webkit is not defined in a frame's main world, so there is no handler at all.
    assert result["webkit"] == "undefined"
    assert result["handler"].startswith("threw")
    for key in ("topInvoke", "topDocument"):
        assert result[key] == "threw SecurityError", (key, result[key])
    assert result["topShell"] == "threw SecurityError"
    assert result["ownDocument"] == "dispatched"  # into a document with no bridge
    assert result["domain"].startswith("threw") or result["domain"] != "object", result["domain"]
    # None of the frame's calls was answered on the top page, and none ran.
    time.sleep(0.5)
    answers = d.js("return window.__answers;")["ok"]
    assert not [a for a in answers if a.split(":")[0] in ("901", "902", "903", "904")], answers
    wid = world.wait_window(pid=d.shell.pid)
    assert "_NET_WM_STATE_FULLSCREEN" not in world.wm_state(wid)
    assert d.shell.alive()
    # The top page still calls as itself.
    assert d.call("korvo_app_ready") == {"ok": None}


def test_cross_origin_frame_gets_nothing_run(world, product):
    env, runs = install_speech_standins(world)
    d, result = start_with_frame(world, product, "other.test", env=env)
    assert_frame_reached_nothing(world, d, result, "other.test")
    # Its speech messages are not trusted by the page script either: no call at all.
    assert result["pongs"] == 0
    assert runs() == []
    assert d.js("return window.__answers;") == {"ok": ['1:{"ok":null}']}  # the check just above


def test_platform_subdomain_frame_cannot_reach_the_channel(world, product):
    """A frame that the check would admit by its own origin still has no way
    into the channel: no global object, no handler, no bridge in sub-frames.
    Only the page script's speech relay acts on its messages, and that is the
    top page calling as itself."""
    env, runs = install_speech_standins(world)
    host = "deep.sub." + product.platform_domain
    d, result = start_with_frame(world, product, host, env=env)
    assert_frame_reached_nothing(world, d, result, host)
    # The relay works (so the other.test result means something); those calls
    # are the page script's own, from the top page.
    assert result["pongs"] == 1
    wait_until(lambda: any(r[0] == "spd-say" for r in runs()), 10, "the relayed speech")


def test_top_page_cannot_reach_the_handler_or_forge_its_address(world, product):
    """Main-world scripts of the top page see no native handler, and nothing
    they redefine changes the address that the check sees."""
    d = Driver(world)
    d.page(product.app_host, product.panel_path)
    d.page("other.test", "/forge.html")
    d.shell = world.start_shell()
    d.wait_ready(product.panel_url)
    assert d.js("return [typeof window.webkit, typeof window.__korvoEmit];") == {
        "ok": ["undefined", "undefined"]}

    d.goto("https://other.test/forge.html")
    panel = json.dumps(product.panel_url)
    forged = d.js(f"""
      var panel = {panel};
      var fake = {{href: panel, origin: new URL(panel).origin, protocol: "https:",
                  host: new URL(panel).host, hostname: new URL(panel).hostname}};
      for (var k in fake) {{
        try {{ Object.defineProperty(Location.prototype, k, {{get: (function (v) {{ return function () {{ return v; }}; }})(fake[k])}}); }} catch (e) {{}}
        try {{ Object.defineProperty(location, k, {{get: (function (v) {{ return function () {{ return v; }}; }})(fake[k])}}); }} catch (e) {{}}
      }}
      try {{ Object.defineProperty(document, "URL", {{get: function () {{ return panel; }}}}); }} catch (e) {{}}
      try {{ Object.defineProperty(document, "documentURI", {{get: function () {{ return panel; }}}}); }} catch (e) {{}}
      try {{ Object.defineProperty(window, "origin", {{get: function () {{ return fake.origin; }}}}); }} catch (e) {{}}
      try {{ history.replaceState(null, "", "/app/construction?standalone=1"); }} catch (e) {{}}
      window.webkit = {{messageHandlers: {{}}}};
      return [document.URL, location.href];
    """)
    assert forged["ok"][0] == product.panel_url  # the main world believes it
    assert forged["ok"][1] == "https://other.test/app/construction?standalone=1"
    assert d.call("korvo_app_ready") == not_allowed("korvo_app_ready")
    # The channel's DOM event sent by hand, past the global object: same refusal.
    got = d.js("""
      return new Promise(function (resolve) {
        document.addEventListener("korvo-shell-answer", function (e) {
          if (e.detail.indexOf("77:") === 0) resolve(e.detail.slice(3));
        });
        document.dispatchEvent(new CustomEvent("korvo-shell-invoke",
                                               {detail: '77:["korvo_app_ready",{}]'}));
      });
    """)
    assert json.loads(got["ok"]) == {"err": "Command korvo_app_ready not allowed by ACL"}
