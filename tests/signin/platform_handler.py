"""The fake platform's sign-in API for the shell's sign-in tests.

A ticket request is answered by its bearer token, a client session by its
ticket, a refresh by the refresh token in its body. A bearer "via:T" gets the
ticket T, so that a mint can reach any client-session case.
"""

import time

SESSION_OK = {"user": {"id": "u1", "name": "U"}, "token": "acc-session-secret",
              "refreshToken": "rt-minted-0123456789"}

TICKETS = {
    "good": (200, {}, {"ticket": "tkt-good-0123456789"}),
    "t401": (401, {}, {"error": "unauthorized"}),
    "t403": (403, {}, {"error": "forbidden"}),
    "t500": (500, {}, {"error": "boom"}),
    "tbad": (200, {"Content-Type": "text/html"}, "<html>no</html>"),
    "tshort": (200, {}, {"ticket": "short"}),
    # Renewed access tokens of the start-up hand-off.
    "acc-renewed-good": (200, {}, {"ticket": "tkt-handoff-0123+/=?"}),
    "acc-renewed-403": (403, {}, {"error": "forbidden"}),
    "acc-renewed-503": (503, {}, {"error": "down"}),
}

# Bearer tokens that must arrive exactly so, white space included.
EXACT_BEARERS = {"Bearer  lead-space": "tkt-good-0123456789"}

SESSIONS = {
    "tkt-good-0123456789": SESSION_OK,
    "adopt-ok-000000001": {**SESSION_OK, "user": {"id": "u2"}, "refreshToken": "rt-adopted-0123456789"},
    " spaced-ticket-0001 ": {**SESSION_OK, "user": {"id": "u3"}, "refreshToken": "rt-spaced-0123456789"},
    "adopt-missing-0001": {"user": {"id": "u4"}, "token": "acc-x"},
    "adopt-short-refresh": {**SESSION_OK, "refreshToken": "short"},
}
SESSION_STATUS = {"adopt-401-0000001": 401, "adopt-403-0000001": 403, "adopt-500-0000001": 500}

REFRESHES = {
    "rt-stored-good-000001": {"token": "acc-renewed-good", "refreshToken": "rt-renewed-0123456789"},
    "rt-stored-t403-000001": {"token": "acc-renewed-403", "refreshToken": "rt-renewed-0123456789"},
    "rt-stored-t503-000001": {"token": "acc-renewed-503", "refreshToken": "rt-renewed-0123456789"},
    "rt-stored-norefresh01": {"token": "acc-renewed-good"},
    "rt-stored-number-0001": {"token": "acc-renewed-good", "refreshToken": 7},
    "rt-stored-short-00001": {"token": "acc-renewed-good", "refreshToken": "short"},
}
REFRESH_STATUS = {"rt-stored-401-000001": 401, "rt-stored-403-000001": 403,
                  "rt-stored-500-000001": 500}


def ticket_reply(auth):
    if auth in EXACT_BEARERS:
        return (200, {}, {"ticket": EXACT_BEARERS[auth]})
    bearer = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
    if bearer is None:
        return (401, {}, {"error": "no bearer"})
    if bearer.startswith("via:"):
        return (200, {}, {"ticket": bearer[len("via:"):]})
    if bearer.startswith("slow"):  # "slowN": answers "good" after N seconds
        time.sleep(float(bearer[len("slow"):]))
        return TICKETS["good"]
    return TICKETS.get(bearer, (401, {}, {"error": "unknown bearer"}))


def handle(req):
    if req.method != "POST":
        return None
    if req.path_only == "/api/sso/ticket":
        return ticket_reply(req.header("Authorization") or "")
    if req.path_only == "/api/sso/client-session":
        ticket = req.json_field("ticket")
        if ticket in SESSION_STATUS:
            return (SESSION_STATUS[ticket], {}, {"error": "no"})
        return (200, {}, SESSIONS[ticket]) if ticket in SESSIONS else (404, {}, {})
    if req.path_only == "/api/auth/refresh":
        token = req.json_field("refreshToken")
        if token in REFRESH_STATUS:
            return (REFRESH_STATUS[token], {}, {"error": "no"})
        return (200, {}, REFRESHES[token]) if token in REFRESHES else (404, {}, {})
    if req.path_only == "/api/auth/logout":
        return (200, {}, {"ok": True})
    return None
