"""Drives the main window from page to page for the launcher-guard tests."""

import json
import time
from pathlib import Path

from harness.world import wait_until

from .pages import page_lib

HANDLER = Path(__file__).resolve().parent / "guard_handler.py"

# Every test page: reports where it is once it has stayed 300 ms, then (in the
# top frame) follows the test's commands.
PAGE_JS = r"""<script>
(function () {
  var top = window.top === window;
  function bounce() {
    try { return sessionStorage.getItem("korvo.scope.bounce"); } catch (e) { return "unusable"; }
  }
  async function follow() {
    for (;;) {
      var r = null;
      try { r = await fetch(%(origin)s + "/__cmd", {cache: "no-store"}); } catch (e) {}
      if (r && r.status === 200) {
        var cmd = await r.json();
        if (cmd.go) location.href = cmd.go;
        if (cmd.frame) document.body.insertAdjacentHTML("beforeend", '<iframe src="' + cmd.frame + '"></iframe>');
        if (cmd.table) {
          var out = cmd.table.map(function (row) { return window.__kvScopeTarget(row[0], row[1], row[2]); });
          KV.report({event: "table", out: out});
        }
      }
      await KV.sleep(50);
    }
  }
  addEventListener("load", function () {
    setTimeout(function () {
      KV.report({event: "load", href: location.href, referrer: document.referrer, top: top,
                 bounce: bounce(), guarded: window.__KV_SCOPE_GUARD__ === true});
      if (top) follow();
    }, 300);
  });
})();
</script>
"""


class Guard:
    def __init__(self, world, product, pages):
        """pages: paths on the app host to serve with the test page."""
        self.world = world
        self.product = product
        self.count = 0
        (world.root / "cmds").mkdir(exist_ok=True)
        world.set_handler(HANDLER)
        body = page_lib(product) + PAGE_JS % {"origin": json.dumps(product.platform_origin)}
        for path in pages:
            world.page(product.app_host, path, body)

    def sandbox(self, paths):
        (self.world.root / "sandboxed.json").write_text(json.dumps(list(paths)))

    def url(self, path):
        return self.product.platform_origin + path

    def loads(self, since=0.0):
        out = []
        for r in self.world.reports():
            data = json.loads(r["data"]["json"]) if "json" in (r.get("data") or {}) else r.get("data")
            if data.get("event") == "error":
                raise AssertionError("page script failed: " + str(data.get("message")))
            if data.get("event") == "load" and r["time"] > since:
                out.append(data)
        return out

    def command(self, cmd):
        self.count += 1
        tmp = self.world.root / "cmds" / f"{self.count:04d}.tmp"
        tmp.write_text(json.dumps(cmd))
        tmp.rename(tmp.with_suffix(".json"))

    def settle(self, since, quiet=1.2, timeout=20):
        """Top-frame loads reported after `since`, once none has come for `quiet` s."""
        wait_until(lambda: [d for d in self.loads(since) if d["top"]], timeout, "a page load")
        last = None
        while True:
            now = len(self.loads(since))
            if now == last:
                return [d for d in self.loads(since) if d["top"]]
            last = now
            time.sleep(quiet)

    def go(self, path):
        """Sends the window to path (the current page is the referrer); gives
        the address the window ends up at."""
        since = time.time()
        self.command({"go": self.url(path)})
        return self.settle(since)[-1]

    def start(self, shell_args=(), env=None):
        since = time.time()
        self.shell = self.world.start_shell(list(shell_args), env={"KORVO_SHARED_SIGNIN": "0", **(env or {})})
        return self.settle(since)[-1]
