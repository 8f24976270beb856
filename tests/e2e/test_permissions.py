"""The permission hook of the main window, seen through what the web APIs
report: location and microphone granted on the start host without a prompt,
notifications denied there, everything denied on another host.

The world has no camera (no video capture device can exist here), and WebKit
rejects a camera request without asking anyone when there is none, so the
capture grant is shown with the microphone: a private PulseAudio server with a
null source gives WebKit one audio input. Both go through the same user-media
permission request. There is no location provider either: a granted location
request fails with POSITION_UNAVAILABLE (2), a denied one with
PERMISSION_DENIED (1). Further windows get neither hook; that they keep
WebKit's own handling is tested in test_further_windows.py."""

import json

from speech.pages import page_lib, start_pulse, wait_event

PROBE = r"""<script>
async function probe() {
  var out = {};
  out.geo = await new Promise(function (resolve) {
    navigator.geolocation.getCurrentPosition(function () { resolve("position"); },
      function (e) { resolve(e.code); }, {timeout: 8000});
  });
  out.geoState = (await navigator.permissions.query({name: "geolocation"})).state;
  try {
    var stream = await navigator.mediaDevices.getUserMedia({audio: true});
    out.mic = stream.getAudioTracks().length + " track";
    stream.getTracks().forEach(function (t) { t.stop(); });
  } catch (e) { out.mic = e.name; }
  if (window.top === window) out.notification = await Notification.requestPermission();
  return out;
}
async function probeAndReport(event) {
  KV.report(Object.assign({event: event, href: location.href}, await probe()));
}
</script>"""


def probe_page(product, script):
    return page_lib(product) + PROBE + "<script>KV.run(async function () {" + script + "});</script>"


def test_granted_on_the_start_host_only(world, product):
    pulse = start_pulse(world, "module-null-source source_name=testmic")
    app = product.app_host
    frame_url = "https://other.test/frame.html"
    world.page(app, product.panel_path, probe_page(product, f"""
      await probeAndReport("start");
      // A sub-frame of another origin asks: only the page's host counts.
      var framed = new Promise(function (resolve) {{
        addEventListener("message", function (e) {{ if (e.data === "probed") resolve(); }});
      }});
      document.body.insertAdjacentHTML("beforeend",
        '<iframe allow="microphone; geolocation" src={json.dumps(frame_url)}></iframe>');
      await framed;
      location.href = "https://{app}:8443/port.html";
    """))
    world.page("other.test", "/frame.html", probe_page(product, """
      await probeAndReport("frame");
      parent.postMessage("probed", "*");
    """))
    world.page(app, "/port.html", probe_page(product, """
      await probeAndReport("port");
      location.href = "https://other.test/away.html";
    """))
    world.page("other.test", "/away.html", probe_page(product, 'await probeAndReport("away");'))
    world.start_shell(env={"KORVO_SHARED_SIGNIN": "0", **pulse})

    granted = {"geo": 2, "geoState": "granted", "mic": "1 track"}
    denied = {"geo": 1, "geoState": "denied", "mic": "NotAllowedError"}
    start = wait_event(world, "start", timeout=40)
    assert start == {"event": "start", "href": product.panel_url, **granted, "notification": "denied"}
    frame = wait_event(world, "frame", timeout=40)
    assert frame == {"event": "frame", "href": frame_url, **granted}
    port = wait_event(world, "port", timeout=40)  # another port of the start host
    assert port == {"event": "port", "href": f"https://{app}:8443/port.html", **granted,
                    "notification": "denied"}
    away = wait_event(world, "away", timeout=40)
    assert away == {"event": "away", "href": "https://other.test/away.html", **denied,
                    "notification": "denied"}


def test_denied_while_a_redirect_to_the_start_host_is_pending(world, product):
    """A page on another host starts a navigation that is redirected to a
    start-host address that never answers: the page asking is still the
    other host's, before and after it stops the navigation."""
    pulse = start_pulse(world, "module-null-source source_name=testmic")
    app = product.app_host
    world.set_handler(f'''
def handle(req):
    if req.path_only == "/bounce":
        return 302, {{"Location": "https://{app}/never"}}, ""
    if req.host == "{app}" and req.path_only == "/never":
        return {{"hang": True}}
''')
    world.page(app, product.panel_path, probe_page(product, """
      await probeAndReport("start");
      history.pushState(null, "", "/app/construction/route");  // no load, same document
      await probeAndReport("routed");
      location.href = "https://other.test/away.html";
    """))
    world.page("other.test", "/away.html", probe_page(product, """
      location.href = "/bounce";
      await KV.sleep(1500);  // redirected to the start host, still pending
      await probeAndReport("pending");
      window.stop();
      await probeAndReport("stopped");
    """))
    world.start_shell(env={"KORVO_SHARED_SIGNIN": "0", **pulse})

    start = wait_event(world, "start", timeout=40)
    assert start == {"event": "start", "href": product.panel_url, "geo": 2, "geoState": "granted",
                     "mic": "1 track", "notification": "denied"}
    routed = wait_event(world, "routed", timeout=40)
    assert routed == {**start, "event": "routed", "href": f"https://{app}/app/construction/route"}
    world.wait_request(lambda r: r["host"] == app and r["path"] == "/never")
    for event in ("pending", "stopped"):
        got = wait_event(world, event, timeout=40)
        # While the target is pending, WebKit refuses the microphone itself
        # (TypeError) before anyone is asked.
        assert got.pop("mic") in ("NotAllowedError", "TypeError"), got
        assert got == {"event": event, "href": "https://other.test/away.html", "geo": 1,
                       "geoState": "denied", "notification": "denied"}
