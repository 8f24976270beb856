"""The command-line sign-in modes of the real binary: one line, an exit code,
and the shared record and sign-out marker they leave for the other shells."""

import os
import time
from pathlib import Path

import pytest

STATE = "--korvo-signin-state"
SIGNOUT = "--korvo-signout"


def store_tool(product):
    path = product.binary_dir / "tests/signin/signin-store"
    if not path.is_file():
        pytest.skip(f"{path} is not built")
    return path


class Signin:
    """The shell binary and the store as another shell would see them."""

    def __init__(self, world, product):
        self.world = world
        self.product = product
        self.tool = store_tool(product)
        self.dir = world.root / "signin"
        self.env = {"KORVO_SIGNIN_DIR": self.dir}
        world.set_handler(product.source_dir / "tests/signin/platform_handler.py")

    def run(self, *args, env=None, timeout=30):
        return self.world.run([self.product.shell_binary, *args], env={**self.env, **(env or {})},
                              timeout=timeout)

    def store(self, user, refresh):
        assert self.world.run([self.tool, "put", user, refresh]).returncode == 0

    def store_text(self, text):
        assert self.world.run([self.tool, "put-text"], input=text).returncode == 0

    def stored(self):
        r = self.world.run([self.tool, "get"])
        assert r.returncode in (0, 1), r.stderr
        return r.stdout if r.returncode == 0 else None

    def marker(self):
        path = self.dir / "signed-out-at"
        return int(path.read_text()) if path.exists() else 0


@pytest.fixture
def signin(make_world, product):
    return Signin(make_world(keyring=True), product)


def test_state_reports_the_record_and_never_fails(signin):
    r = signin.run(STATE)
    assert (r.returncode, r.stdout, r.stderr) == (0, "shared sign-in: signed out\n", "")
    signin.store("u1", "rt-stored-good-000001")
    for args, env in [((STATE,), None), ((STATE,), {"KORVO_SHARED_SIGNIN": "0"}),
                      (("https://x.test/", STATE), None)]:
        r = signin.run(*args, env=env)
        assert (r.returncode, r.stdout, r.stderr) == (0, "shared sign-in: signed in\n", ""), args
    signin.store_text('{"v":1,"user_id":"u1"}')  # not a valid record
    r = signin.run(STATE)
    assert (r.returncode, r.stdout) == (0, "shared sign-in: signed out\n")
    assert signin.world.requests() == []
    assert not (signin.dir / "device.lock").exists()


def test_state_wins_over_signout(signin):
    signin.store("u1", "rt-stored-good-000001")
    r = signin.run(SIGNOUT, STATE)
    assert (r.returncode, r.stdout, r.stderr) == (0, "shared sign-in: signed in\n", "")
    assert signin.stored() is not None
    assert signin.marker() == 0
    assert signin.world.requests() == []


def test_signout_removes_the_record_tells_the_platform_and_raises_the_marker(signin, product):
    signin.store("u1", "rt-stored-good-000001")
    before = int(time.time() * 1000)
    # After a start address, and with shared sign-in switched off: still the mode.
    r = signin.run(product.panel_url, SIGNOUT, env={"KORVO_SHARED_SIGNIN": "0"})
    assert (r.returncode, r.stdout, r.stderr) == (0, "shared sign-in: signed out (record removed)\n", "")
    assert signin.stored() is None
    first = signin.marker()
    assert first >= before
    assert [q["path"] for q in signin.world.requests()] == ["/api/auth/logout"]
    assert "rt-stored-good-000001" not in r.stdout + r.stderr

    r = signin.run(SIGNOUT)
    assert (r.returncode, r.stdout, r.stderr) == (0, "shared sign-in: signed out (no record)\n", "")
    assert signin.marker() > first
    assert len(signin.world.requests()) == 1


def test_signout_with_the_lock_held_elsewhere_fails_busy(signin):
    signin.store("u1", "rt-stored-good-000001")
    signin.dir.mkdir(mode=0o700)
    (signin.dir / "device.lock").write_text("held by another shell")
    r = signin.run(SIGNOUT)
    assert (r.returncode, r.stdout, r.stderr) == (2, "", "shared sign-in: sign-out failed (busy)\n")
    assert signin.stored() is not None
    assert signin.marker() == 0
    assert signin.world.requests() == []


@pytest.mark.parametrize("arg", ["--korvo-signout=1", "--KORVO-SIGNOUT", "--korvo-signin-state ",
                                 "-korvo-signout", "--korvo-signin-state=yes"])
def test_near_switches_start_the_shell_normally(signin, arg):
    signin.store("u1", "rt-stored-good-000001")
    # No display in this world: normal start-up gets as far as the window system.
    r = signin.run(arg)
    assert "shared sign-in:" not in r.stdout + r.stderr
    assert "error while running korvo desktop shell" in r.stderr
    assert signin.stored() is not None
    assert signin.marker() == 0


def test_without_a_secret_service(make_world, product):
    signin = Signin(make_world(dbus=True, keyring=False), product)
    r = signin.run(STATE)
    assert (r.returncode, r.stdout, r.stderr) == (0, "shared sign-in: signed out\n", "")
    r = signin.run(SIGNOUT)
    assert (r.returncode, r.stdout, r.stderr) == (2, "", "shared sign-in: sign-out failed (no-vault)\n")


@pytest.mark.parametrize("marker", ["foreign-file", "directory"])
def test_signout_fails_when_the_marker_cannot_be_written(signin, marker):
    signin.store("u1", "rt-stored-good-000001")
    signin.dir.mkdir(mode=0o700)
    path = signin.dir / "signed-out-at"
    if marker == "directory":
        path.mkdir()
    else:
        if os.geteuid() != 0:
            pytest.skip("needs root to leave a file of another user")
        path.write_text("5\n")
        os.chown(path, 65534, 65534)
    r = signin.run(SIGNOUT)
    assert (r.returncode, r.stdout, r.stderr) == (2, "", "shared sign-in: sign-out failed (busy)\n")
    assert signin.stored() is None  # the record itself is gone
    if marker != "directory":
        assert path.read_text() == "5\n"
