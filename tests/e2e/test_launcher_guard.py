"""The launcher guard of the page script in the real main window: pages of
the start host that the platform's launcher sends the window to."""

import json
import time

from speech.guard import Guard
from speech.pages import wait_event

LAUNCHER_AND_OTHERS = ["/", "/index.html", "/HOME", "/app/construction/", "/app/construction/settings",
                       "/app/constructions", "/app/other", "/app/browser", "/dashboard"]


def test_pages_sent_back_or_left_alone_and_the_bounce_limit(world, product):
    g = Guard(world, product, LAUNCHER_AND_OTHERS)
    panel = product.panel_url
    assert g.start()["href"] == panel

    # A sub-frame showing the launcher is never judged.
    since = time.time()
    g.command({"frame": "/"})
    time.sleep(1.5)
    frames = [d for d in g.loads(since) if not d["top"]]
    assert [d["href"] for d in frames] == [g.url("/")]
    assert not [d for d in g.loads(since) if d["top"]]

    # Left alone, and nothing counted.
    for path in ["/?next=", "/?auth", "/app/construction/settings", "/HOME"]:
        here = g.go(path)
        assert here["href"] == g.url(path), path
        assert here["bounce"] is None and here["guarded"] is True
    g.go("/app/construction/")  # back on the own panel, the referrer of the next step
    assert g.go("/app/constructions")["href"] == g.url("/app/constructions")

    # Sent back, counted: the launcher itself; /app/constructions and /app/other
    # when the referrer is the launcher's entry path (reached from "/?next=x").
    records = []
    here = g.go("/")
    assert here["href"] == panel
    records.append(json.loads(here["bounce"]))
    for path in ["/app/constructions", "/app/other"]:
        assert g.go("/?next=x")["href"] == g.url("/?next=x")
        here = g.go(path)
        assert here["href"] == panel, path
        assert here["referrer"] in (g.url("/?next=x"), g.url(path)), path
        records.append(json.loads(here["bounce"]))
    assert [r["n"] for r in records] == [1, 2, 3]
    assert list(records[0]) == ["n", "t"]

    # The fourth return within 15 s stays on the launcher.
    here = g.go("/")
    assert here["href"] == g.url("/")
    assert json.loads(here["bounce"]) == records[-1]

    # 15 s after the last counted return the count starts again.
    time.sleep(max(0.0, records[-1]["t"] / 1000 + 15.2 - time.time()))
    here = g.go("/")
    assert here["href"] == panel
    assert json.loads(here["bounce"])["n"] == 1


def test_unusable_session_storage_counts_in_the_address(world, product):
    g = Guard(world, product, LAUNCHER_AND_OTHERS)
    g.sandbox(["/"])  # the launcher's document has an opaque origin: no session storage
    panel = product.panel_url
    assert g.start()["href"] == panel
    here = g.go("/")
    assert here["href"] == panel + "&kvb=1"
    here = g.go("/?kvb=1")
    assert here["href"] == panel + "&kvb=2"
    here = g.go("/?kvb=2")
    assert here["href"] == g.url("/?kvb=2")
    assert here["bounce"] == "unusable"


def test_start_addresses_the_guard_never_acts_on(world, product):
    g = Guard(world, product, LAUNCHER_AND_OTHERS)
    for start in ["/app/browser", "/dashboard"]:
        here = g.start([g.url(start)])
        assert here["href"] == g.url(start)
        for path in ["/", "/app/other"]:
            here = g.go(path)
            assert here["href"] == g.url(path), (start, path)
            assert here["bounce"] is None
        g.shell.terminate()
        g.shell.wait(10)


def test_scope_target_table(world, product):
    g = Guard(world, product, LAUNCHER_AND_OTHERS)
    o, s = product.platform_origin, product.panel_url
    rows = [  # start, here, referrer, target
        (s, o + "/", "", s),
        (s, o, "", s),
        (s, o + "/index.html", "", s),
        (s, o + "/index.htm#top", "", s),
        (s, o + "/home", "", s),
        (s, o + "/HOME", "", ""),
        (s, o + "/home/", "", ""),
        (s, o + "/?next=", "", ""),
        (s, o + "/?auth", "", ""),
        (s, o + "/?x=1&ticket=", "", ""),
        (s, o + "/?kvb=1", "", s),
        (s, o + "/app/construction", o + "/", ""),
        (s, o + "/app/construction/settings", o + "/", ""),
        (s, o + "/app/constructions", "", ""),
        (s, o + "/app/constructions", o + "/?next=x", s),
        (s, o + "/app/other", o + "/", s),
        (s, o + "/app/other", o + "/app/x", ""),
        (s, o + "/app/other", "https://other.test/", ""),
        (s, o + "/app/other", o + ":8443/", ""),
        (s, o + "/app/other", "not a url", ""),
        (s, o + ":8443/", "", ""),
        (s, o.replace("https:", "http:") + "/", "", ""),
        (s, "https://other.test/", "", ""),
        ("not a url", o + "/", "", ""),
        (o + "/app/browser", o + "/", "", ""),
        (o + "/app/browser/x", o + "/", "", ""),
        (o + "/app/", o + "/", "", ""),
        (o + "/dashboard", o + "/", "", ""),
        (o.upper() + "/app/Construction", o + "/", "", o + "/app/Construction"),
    ]
    g.start()
    g.command({"table": [r[:3] for r in rows]})
    out = wait_event(world, "table")["out"]
    assert dict(zip(rows, out)) == {r: r[3] for r in rows}
