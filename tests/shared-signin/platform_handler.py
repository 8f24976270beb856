"""The fake platform's sign-in API for the library's HTTPS tests.

Each request names its case: the bearer token of a ticket request, the
"ticket" of a client-session request, the "refreshToken" of a refresh.
"""

# Head sent, then the promised body never comes.
STALL = {"Content-Length": "100000"}

TICKETS = {
    "good": (200, {}, {"ticket": "tkt-0123456789abcdef"}),
    "t15": (200, {}, {"ticket": "a" * 15}),
    "t16": (200, {}, {"ticket": "b" * 16}),
    "s401": (401, STALL, "x"),
    "s403": (403, STALL, "x"),
    "s500": (500, {}, {"error": "boom"}),
    "s302": (302, {"Location": "https://app.korvo.example/elsewhere"}, ""),
    "s204": (204, {}, ""),
    "nonjson": (200, {"Content-Type": "text/html"}, "<html>no</html>"),
    "trailing": (200, {}, '{"ticket":"tkt-0123456789abcdef"} {}'),
    "missing": (200, {}, {"other": "tkt-0123456789abcdef"}),
    "mistyped": (200, {}, {"ticket": 12345678901234567}),
    "array": (200, {}, ["tkt-0123456789abcdef"]),
    "stall200": (200, STALL, '{"ticket":'),
    "hang": {"hang": True},
}

SESSION_OK = {"user": {"id": "u1", "name": "U"}, "token": "acc-1", "refreshToken": "rt_0123456789abcdef"}

SESSIONS = {
    "good-ticket-0001": (200, {}, SESSION_OK),
    "id-number": (200, {}, {**SESSION_OK, "user": {"id": 42}}),
    "id-empty": (200, {}, {**SESSION_OK, "user": {"id": ""}}),
    "token-empty": (200, {}, {**SESSION_OK, "token": ""}),
    "no-user": (200, {}, {"token": "a", "refreshToken": "b"}),
    "refresh-number": (200, {}, {**SESSION_OK, "refreshToken": 5}),
    "s403": (403, STALL, "x"),
}

REFRESHES = {
    "rt-good-0123456789": (200, {}, {"token": "acc-2", "refreshToken": "rt-rotated-0123456789"}),
    "rt-no-refresh": (200, {}, {"token": "acc-2"}),
    "rt-refresh-number": (200, {}, {"token": "acc-2", "refreshToken": 7}),
    "rt-s401": (401, STALL, "x"),
}


def handle(req):
    if req.method != "POST":
        return None
    if req.path_only == "/api/sso/ticket":
        auth = req.header("Authorization") or ""
        case = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        return TICKETS.get(case, (401, {}, {"error": "no bearer"}))
    if req.path_only == "/api/sso/client-session":
        return SESSIONS.get(req.json_field("ticket"), (404, {}, {}))
    if req.path_only == "/api/auth/refresh":
        return REFRESHES.get(req.json_field("refreshToken"), (404, {}, {}))
    if req.path_only == "/api/auth/logout":
        return (200, {}, {"ok": True})
    return None
