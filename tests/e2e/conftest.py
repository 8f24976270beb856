"""Fixtures of the end-to-end tests: a test world per test (see
tests/harness/README.md) and, when a test fails, its screenshot, the stderr and
stdout of every program it started and the platform's logs saved under
<build>/test-output/e2e/<test>/."""

import re
import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from harness.product import Product  # noqa: E402
from harness.world import World  # noqa: E402


def pytest_addoption(parser):
    parser.addoption("--build", default=None,
                     help="build dir with product_config.json (default: $KORVO_BUILD_DIR, "
                          "else the nearest one above the working dir)")
    parser.addoption("--floor", default=None,
                     help="the startup-floor program (default: <build>/bench/startup/startup-floor)")


@pytest.fixture(scope="session")
def product(pytestconfig):
    return Product.load(pytestconfig.getoption("--build"))


@pytest.fixture(scope="session")
def floor(pytestconfig, product):
    path = Path(pytestconfig.getoption("--floor") or product.binary_dir / "bench/startup/startup-floor")
    if not path.is_file():
        pytest.skip(f"{path} is not built")
    return path


# Exit code of a run in which every test was skipped, so that CTest counts the
# file as skipped (SKIP_RETURN_CODE) rather than passed.
ALL_SKIPPED = 77
_outcomes = {"passed": 0, "skipped": 0}


def pytest_runtest_logreport(report):
    if report.skipped:
        _outcomes["skipped"] += 1
    elif report.passed and report.when == "call":
        _outcomes["passed"] += 1


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session, exitstatus):
    if exitstatus == pytest.ExitCode.OK and _outcomes["skipped"] and not _outcomes["passed"]:
        session.exitstatus = ALL_SKIPPED


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


def _failed(node):
    return any(getattr(node, "rep_" + w, None) is not None and getattr(node, "rep_" + w).failed
               for w in ("setup", "call"))


def output_dir(product, node):
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", node.nodeid).strip("_")
    return product.binary_dir / "test-output" / "e2e" / name


def save_artifacts(world, dest: Path):
    dest.mkdir(parents=True, exist_ok=True)
    if world.display:
        try:
            world.screenshot(dest / "screen.png")
        except Exception as e:  # the display may be what broke
            (dest / "screen.error").write_text(f"{e}\n")
    for proc in world.procs:
        for path in (proc.stderr_path, proc.stdout_path):
            if path and Path(path).exists():
                shutil.copy(path, dest / Path(path).name)
    for name in ("reports.jsonl", "requests.jsonl"):
        if (world.root / name).exists():
            shutil.copy(world.root / name, dest / name)
    for path in (world.root / "logs").glob("*platform.stderr"):
        shutil.copy(path, dest / path.name)


def print_stderr_tails(world, lines=40):
    for proc in world.procs:
        text = proc.stderr().splitlines()[-lines:] if proc.stderr_path else []
        state = "running" if proc.alive() else f"exit {proc.returncode}"
        sys.stderr.write(f"--- stderr of {proc.name} (pid {proc.pid}, {state}), last {lines} lines ---\n")
        sys.stderr.write("".join(line + "\n" for line in text))


@pytest.fixture
def make_world(request, product):
    """World(**kw) factory; every world it makes ends with the test."""
    made = []

    def make(**kw):
        kw.setdefault("product", product)
        w = World(**kw).__enter__()
        made.append(w)
        return w

    yield make
    failed = _failed(request.node)
    for i, w in enumerate(made):
        try:
            if failed:
                dest = output_dir(product, request.node) / (f"world{i}" if len(made) > 1 else "")
                save_artifacts(w, dest)
                print_stderr_tails(w)
                sys.stderr.write(f"failure artifacts saved in {dest}\n")
        finally:
            w.close()


@pytest.fixture
def world(make_world):
    """A world with display (Xvfb + openbox), session bus and unlocked keyring."""
    return make_world(display=True, keyring=True)

