"""Black-box harness: runs the real corvane executables (Linux build natively, corvane.exe under
Wine). The fixtures live here; what the tests share besides them lives in helpers.py."""
import contextlib
import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile

import pytest
from _pytest.runner import call_and_report

from helpers import (ROOT, WINE, WINE_START_FAILURE_MARKS, Background, Target, eventually, queued_jobs, run,
                     slurm_command, wine_start_failures)

SLURM_SCRIPT = ROOT / "scripts" / "slurm.sh"

# Every build that exists is tested; CORVANE_BUILDS ("name=dir,name=dir") narrows or moves them.
# A name ending in "-nopidfd" runs the Linux build through tests/nopidfd's launcher, as on a
# kernel without pidfds.
DEFAULT_BUILDS = ("linux=build/linux,linux-nopidfd=build/linux,linux-asan=build/linux-asan,"
                  "windows=build/windows")


# A Windows test that failed after Wine failed to start a process (see WINE_START_FAILURE_MARKS)
# runs once more.
@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item, nextitem):
    if "[windows" not in item.nodeid or not hasattr(item, "_request"):
        return None
    item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
    for attempt in range(2):
        wine_start_failures.clear()
        if not item._request:
            item._initrequest()
        reports = [call_and_report(item, "setup", log=False)]
        if reports[0].passed:
            reports.append(call_and_report(item, "call", log=False))
        failures = [report for report in reports if report.failed]
        # Runs that did not go through Target.run show the failure in the report's text.
        wine_start_failures.extend(line.strip() for report in failures for line in report.longreprtext.splitlines()
                                   if any(mark.decode() in line for mark in WINE_START_FAILURE_MARKS))
        again = attempt == 0 and wine_start_failures and failures
        # Fixtures that the next test does not share are torn down and set up again for the second run.
        reports.append(call_and_report(item, "teardown", log=False, nextitem=nextitem))
        item._request = False
        item.funcargs = None
        if not again:
            break
        reporter = item.config.pluginmanager.get_plugin("terminalreporter")
        if reporter is not None:
            reporter.write_line("\n{}: Wine failed to start a process ({!r}); running it once more".format(
                item.nodeid, wine_start_failures[0]))
    for report in reports:
        item.ihook.pytest_runtest_logreport(report=report)
    item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
    return True


def _targets():
    listing = os.environ.get("CORVANE_BUILDS", DEFAULT_BUILDS)
    found = []
    for item in listing.split(","):
        name, _, directory = item.partition("=")
        path = pathlib.Path(directory)
        if not path.is_absolute():
            path = ROOT / path
        found.append((name, path))
    return found


def pytest_generate_tests(metafunc):
    if "corvane" in metafunc.fixturenames:
        params = [pytest.param(t, id=t[0]) for t in _targets()]
        metafunc.parametrize("corvane", params, indirect=True)


@pytest.fixture
def corvane(request):
    name, path = request.param
    target = Target(name, path)
    if not target.exe.exists():
        pytest.skip("{} build not found at {}".format(name, target.exe))
    if target.launcher and not target.launcher.exists():
        pytest.skip("{} launcher not found at {}".format(name, target.launcher))
    if target.windows and not os.path.exists(WINE):
        pytest.skip("Wine is not installed")
    return target


@pytest.fixture
def linux_only(corvane):
    if corvane.windows:
        pytest.skip("Linux-only behaviour")
    return corvane


@pytest.fixture
def windows_only(corvane):
    if not corvane.windows:
        pytest.skip("Windows-only behaviour")
    return corvane


@contextlib.contextmanager
def running_slurm(nodes):
    """Starts a cluster of that many nodes (scripts/slurm.sh) and answers its directory; stops it at
    the end. In CI a cluster that does not start fails the tests; elsewhere they are skipped."""
    def unavailable(reason):
        if os.environ.get("CI") == "true":
            pytest.fail("Slurm did not start: " + reason)
        pytest.skip("Slurm did not start: " + reason)

    if os.geteuid() != 0:
        unavailable("the test cluster runs its daemons as root")
    # The munge user must reach the directory: not below pytest's private temporary tree.
    directory = pathlib.Path(tempfile.mkdtemp(prefix="corvane-slurm-", dir="/tmp"))
    try:
        # Its daemons run the tasks: they begin with default signal dispositions, as the program does.
        started = run(["bash", str(SLURM_SCRIPT), "start", str(directory), str(nodes)], stdin=subprocess.DEVNULL,
                      capture_output=True, text=True, timeout=600)
        if started.returncode != 0:
            unavailable(started.stderr.strip() or started.stdout.strip())
        yield directory
    finally:
        subprocess.run(["bash", str(SLURM_SCRIPT), "stop", str(directory)], stdin=subprocess.DEVNULL, timeout=120)
        shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture(scope="session")
def slurm_conf():
    """The single-node cluster, started once for the session: its slurm.conf."""
    with running_slurm(1) as directory:
        yield directory / "slurm.conf"


@pytest.fixture(scope="session")
def slurm_two_nodes():
    """A cluster of two nodes, each slurmd in a network namespace of its own, started once for the
    session: its directory."""
    with running_slurm(2) as directory:
        yield directory


def cancel_jobs_left(env):
    """Jobs a failed test left behind would hold the nodes' processors in the tests that follow."""
    if queued_jobs(env):
        slurm_command(env, "scancel", "--user={}".format(pwd.getpwuid(os.geteuid()).pw_name))
        eventually(lambda: not queued_jobs(env), 30)


@pytest.fixture
def slurm_cluster(slurm_conf):
    """The environment that points Slurm's clients at the single-node cluster."""
    env = {"SLURM_CONF": str(slurm_conf)}
    yield env
    cancel_jobs_left(env)


@pytest.fixture
def slurm_two_node_cluster(slurm_two_nodes):
    """The environment that points Slurm's clients at the two-node cluster."""
    env = {"SLURM_CONF": str(slurm_two_nodes / "slurm.conf")}
    yield env
    cancel_jobs_left(env)


@pytest.fixture
def background(tmp_path):
    """Starts programs that run while the test signals or inspects them (Background.start hands
    the test each process); at the end kills them and everything they started, by pid."""
    started = Background(tmp_path)
    try:
        yield started
    finally:
        started.end()
