"""Platform handler of the launcher-guard tests.

GET /__cmd hands out the commands that the test queued as files
<world>/cmds/<n>.json, each once, oldest first (204 when there is none).
Paths listed in <world>/sandboxed.json are served with a CSP sandbox without
allow-same-origin: their documents have an opaque origin and no usable
session storage."""

import json
import os

CORS = {"Access-Control-Allow-Origin": "*", "Cache-Control": "no-store"}


def handle(req):
    if req.path_only == "/__cmd":
        queue = req.world / "cmds"
        for name in sorted(os.listdir(queue)) if queue.is_dir() else []:
            if not name.endswith(".json"):
                continue
            taken = queue / (name + ".taken")
            try:
                os.rename(queue / name, taken)
            except FileNotFoundError:
                continue  # another request took it
            return 200, {"Content-Type": "application/json", **CORS}, taken.read_bytes()
        return 204, CORS, b""
    listed = req.world / "sandboxed.json"
    if req.method == "GET" and listed.exists() and req.path_only in json.loads(listed.read_text()):
        path = req.world / "www" / req.host / req.path_only.lstrip("/")
        if req.path_only.endswith("/") or path.is_dir():
            path = path / "index.html"
        return 200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store",
                     "Content-Security-Policy": "sandbox allow-scripts"}, path.read_bytes()
    return None
