#!/usr/bin/python3
"""Fake platform of a test world: HTTPS on 443 and 8443, plain HTTP on 80.

Serves <world>/www/<host>/<path>, records every request to
<world>/requests.jsonl (Authorization values redacted), takes page reports on
POST /__report into <world>/reports.jsonl, and lets an optional handler module
(<world>/handler.py, reloaded when it changes) answer any request first:

    def handle(req):            # called on many threads at once
        if req.path_only == "/api/x":
            return {"status": 401, "headers": {"X-A": "b"}, "body": {"error": "no"}}
        if req.path_only == "/slow":
            return {"delay": 2.5}          # then the default answer
        if req.path_only == "/never":
            return {"hang": True}          # accept, read, never answer
        return None                        # default answer

A reply may also be a tuple (status, headers, body). A body may be bytes, str
or a JSON-able dict/list (then Content-Type defaults to application/json).
"""

import argparse
import importlib.util
import json
import mimetypes
import os
import signal
import ssl
import sys
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

REDACTED_HEADERS = {"authorization", "proxy-authorization"}
REPORT_PATH = "/__report"


class Request:
    """What a handler module sees of one request."""

    def __init__(self, method, scheme, host, port, path, headers, body, world):
        self.method = method
        self.scheme = scheme
        self.host = host
        self.port = port
        self.path = path  # with query
        split = urllib.parse.urlsplit(path)
        self.path_only = split.path
        self.query = split.query
        self.params = urllib.parse.parse_qs(split.query, keep_blank_values=True)
        self.headers = headers  # case-insensitive .get()
        self.body = body  # bytes
        self.world = world  # Path of the world dir

    def header(self, name, default=None):
        return self.headers.get(name, default)

    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body or b"null")

    def json_field(self, key):
        """The value of key in a JSON object body; None for any other body."""
        try:
            value = self.json()
        except ValueError:
            return None
        return value.get(key) if isinstance(value, dict) else None

    def form(self):
        return {k: v[-1] for k, v in urllib.parse.parse_qs(self.text(), keep_blank_values=True).items()}


class World:
    """Files and logs of the world, shared by all servers of this process."""

    def __init__(self, root: Path):
        self.root = root
        self.www = root / "www"
        self.handler_path = root / "handler.py"
        self._lock = threading.Lock()
        self._handler = None
        self._handler_stamp = None

    def append(self, name, entry):
        # ASCII escapes keep every record on one line and survive lone surrogates.
        line = json.dumps(entry) + "\n"
        with self._lock:
            with open(self.root / name, "a", encoding="utf-8") as f:
                f.write(line)

    def handler(self):
        try:
            st = os.stat(self.handler_path)
        except FileNotFoundError:
            return None
        stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        with self._lock:
            if stamp != self._handler_stamp:
                name = "korvo_world_handler_%d" % time.monotonic_ns()
                spec = importlib.util.spec_from_file_location(name, self.handler_path)
                module = importlib.util.module_from_spec(spec)
                spec.loader.exec_module(module)
                self._handler, self._handler_stamp = module, stamp
            return self._handler


def header_dict(headers):
    out = {}
    for name, value in headers.items():
        key = name.lower()
        if key in REDACTED_HEADERS:
            value = "<redacted>"
        out[key] = out[key] + ", " + value if key in out else value
    return out


def body_fields(body: bytes):
    try:
        return {"body": body.decode("utf-8")}
    except UnicodeDecodeError:
        import base64

        return {"body_base64": base64.b64encode(body).decode()}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvoTestPlatform"
    sys_version = ""
    timeout = 300

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.do_handshake()
            except (ssl.SSLError, OSError) as e:
                sys.stderr.write(f"tls handshake on port {self.server.port} failed: {e}\n")
                self.close_connection = True
                raise

    def handle(self):
        try:
            super().handle()
        except (ssl.SSLError, ConnectionError, TimeoutError):
            pass

    def log_message(self, format, *args):  # requests.jsonl is the log
        pass

    def do_GET(self):
        self.dispatch()

    do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = do_GET

    # -- reading -------------------------------------------------------------
    def read_body(self) -> bytes:
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    # -- answering -----------------------------------------------------------
    def reply(self, status, headers=None, body=b""):
        headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            headers.setdefault("Content-Type", "application/json")
        elif isinstance(body, str):
            body = body.encode("utf-8")
        elif body is None:
            body = b""
        self.send_response(status)
        lower = {k.lower() for k in headers}
        for name, value in headers.items():
            if isinstance(value, (list, tuple)):
                for v in value:
                    self.send_header(name, v)
            else:
                self.send_header(name, value)
        if "content-length" not in lower:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)
        self.wfile.flush()

    def cors_headers(self):
        origin = self.headers.get("Origin")
        h = {
            "Access-Control-Allow-Origin": origin or "*",
            "Access-Control-Allow-Methods": "POST, GET, OPTIONS",
            "Access-Control-Allow-Headers": self.headers.get("Access-Control-Request-Headers") or "content-type",
            "Access-Control-Max-Age": "600",
            "Vary": "Origin",
        }
        if origin:
            h["Access-Control-Allow-Credentials"] = "true"
        return h

    def dispatch(self):
        world: World = self.server.world
        body = self.read_body()
        host = (self.headers.get("Host") or "").lower()
        host = host.split("]")[0] + "]" if host.startswith("[") else host.split(":")[0]
        req = Request(self.command, self.server.scheme, host, self.server.port, self.path,
                      self.headers, body, world.root)
        world.append("requests.jsonl", {
            "time": time.time(), "method": req.method, "scheme": req.scheme, "host": host,
            "port": req.port, "path": req.path, "headers": header_dict(self.headers),
            **body_fields(body),
        })

        if req.path_only == REPORT_PATH:
            if req.method == "POST":
                try:
                    data = json.loads(body.decode("utf-8"))
                except (UnicodeDecodeError, ValueError):
                    data = {"raw": body.decode("utf-8", "replace")}
                world.append("reports.jsonl", {
                    "time": time.time(), "host": host, "port": req.port, "scheme": req.scheme,
                    "path": req.path, "origin": self.headers.get("Origin"),
                    "referer": self.headers.get("Referer"), "data": data,
                })
            return self.reply(204, self.cors_headers())

        try:
            handler = world.handler()
            answer = handler.handle(req) if handler is not None and hasattr(handler, "handle") else None
        except Exception:
            traceback.print_exc()
            return self.reply(500, {"Content-Type": "text/plain"}, "handler error\n")
        if isinstance(answer, tuple):
            status, headers, rbody = (list(answer) + [None, None])[:3]
            return self.reply(status, headers, rbody)
        if isinstance(answer, dict):
            if answer.get("hang"):
                self.close_connection = True
                threading.Event().wait()
            if answer.get("delay"):
                time.sleep(float(answer["delay"]))
            if "status" in answer:
                return self.reply(answer["status"], answer.get("headers"), answer.get("body"))
        self.serve_file(req)

    def serve_file(self, req: Request):
        if req.method not in ("GET", "HEAD"):
            return self.reply(405, {"Allow": "GET, HEAD", "Content-Type": "text/plain"}, "method not allowed\n")
        parts = urllib.parse.unquote(req.path_only).split("/")
        if any(p in ("..", ".") or "\0" in p for p in parts) or not req.host or "/" in req.host:
            return self.reply(404, {"Content-Type": "text/plain"}, "not found\n")
        path = self.server.world.www / req.host / "/".join(p for p in parts if p)
        if req.path_only.endswith("/") or path.is_dir():
            path = path / "index.html"
        try:
            data = path.read_bytes()
        except (FileNotFoundError, NotADirectoryError, IsADirectoryError):
            return self.reply(404, {"Content-Type": "text/plain"}, "not found\n")
        ctype = mimetypes.guess_type(path.name)[0] if "." in path.name else None
        ctype = ctype or "text/html"
        if ctype.startswith("text/") or ctype in ("application/javascript", "application/json"):
            ctype += "; charset=utf-8"
        self.reply(200, {"Content-Type": ctype, "Cache-Control": "no-store"}, data)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    block_on_close = False

    def __init__(self, port, world, tls):
        self.port, self.world, self.tls = port, world, tls
        self.scheme = "https" if tls else "http"
        super().__init__(("127.0.0.1", port), Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.tls is not None:
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--world", required=True, type=Path)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--https-port", type=int, action="append")
    ap.add_argument("--http-port", type=int, action="append")
    args = ap.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    tls.set_alpn_protocols(["http/1.1"])
    world = World(args.world)
    servers = [Server(p, world, tls) for p in (args.https_port or [443, 8443])]
    servers += [Server(p, world, None) for p in (args.http_port or [80])]
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("ready", flush=True)
    stop.wait()


if __name__ == "__main__":
    main()
