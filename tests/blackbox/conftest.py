"""Black-box harness: runs the real corvane executables (Linux build natively, corvane.exe under Wine)."""
import contextlib
import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile
import time

import pytest
from _pytest.runner import call_and_report

ROOT = pathlib.Path(__file__).resolve().parents[2]
WINE = "/usr/lib/wine/wine64"
SLURM_SCRIPT = ROOT / "scripts" / "slurm.sh"

# Every build that exists is tested; CORVANE_BUILDS ("name=dir,name=dir") narrows or moves them.
# A name ending in "-nopidfd" runs the Linux build through tests/nopidfd's launcher, as on a
# kernel without pidfds.
DEFAULT_BUILDS = ("linux=build/linux,linux-nopidfd=build/linux,linux-asan=build/linux-asan,"
                  "windows=build/windows")


# Under load, Wine now and then fails to start a process: CreateProcessW answers "Internal error"
# (ERROR_INTERNAL_ERROR, 1359) when the new process ends before its start-up is complete. That is
# Wine's fault, not the program's, so a Windows test that failed after a run met it runs once more.
WINE_START_FAILURE_MARKS = (b"Internal error", b": error 1359")
wine_start_failures = []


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


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    @property
    def text(self):
        """Standard error as text with the platform's line breaks folded to LF."""
        return self.stderr.decode("utf-8", "surrogateescape").replace("\r\n", "\n")


class Target:
    """One built program: how to start it and how to read its exit code."""

    def __init__(self, name, build_dir):
        self.name = name
        self.build_dir = build_dir
        self.windows = name.startswith("windows")
        suffix = ".exe" if self.windows else ""
        self.exe = build_dir / ("corvane" + suffix)
        self.probe = build_dir / "tests" / "probe" / ("corvane_probe" + suffix)
        self.launcher = build_dir / "tests" / "nopidfd" / "corvane_nopidfd" if name.endswith("-nopidfd") else None
        self.sep = "\\" if self.windows else "/"

    @property
    def version(self):
        """The version and the date that the build took from CMakeLists.txt (version.txt beside it)."""
        number, date = (self.build_dir / "version.txt").read_text(encoding="utf-8").splitlines()[:2]
        return number, date

    @property
    def version_line(self):
        """The short version line without its line break: "Corvane vX.Y.Z [date]"."""
        return "Corvane v{} [{}]".format(*self.version)

    def env(self, extra=None):
        env = dict(os.environ)
        env.pop("NO_COLOR", None)
        if self.windows:
            env["WINEDEBUG"] = "-all"
            env.setdefault("WINEPREFIX", str(ROOT / "build" / "wineprefix"))
            # No Mono or Gecko prompts, and no audio driver: on a machine without a sound card
            # Wine's ALSA driver would print its complaints into the program's standard error.
            env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winealsa.drv=d"
        else:
            env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        if extra:
            env.update(extra)
        return env

    def exit_status(self, code):
        """The status a parent sees for the program's 32-bit exit code."""
        if self.windows:
            return code
        low = code & 0xFF
        return low if low or code == 0 else 255

    def direct_command(self, args, program=None):
        """The command that starts the program itself, so that a signal sent to it reaches it:
        under Wine for Windows (which turns SIGINT into the console's Ctrl+C), through the
        launcher without pidfds for a "-nopidfd" target."""
        command = [str(program or self.exe), *args]
        if self.windows:
            return [WINE, *command]
        if self.launcher:
            return [str(self.launcher), *command]
        return command

    def command(self, program, args, exit_file=None):
        if not self.windows:
            return self.direct_command(args, program)
        # Wine hands only the low 8 bits of an exit code to Linux: the probe starts the program
        # and writes its full 32-bit exit code to a file.
        return [WINE, str(self.probe), "report-exit=" + str(exit_file), "--", str(program), *args]

    def run(self, args, cwd, input=None, env=None, timeout=120, program=None):
        program = program or self.exe
        exit_file = pathlib.Path(cwd) / ".exit-code"
        if exit_file.exists():
            exit_file.unlink()
        proc = subprocess.run(
            self.command(program, args, exit_file),
            cwd=cwd,
            input=input,
            stdin=None if input is not None else subprocess.DEVNULL,
            capture_output=True,
            env=self.env(env),
            timeout=timeout,
        )
        code = proc.returncode
        if self.windows and any(mark in proc.stderr for mark in WINE_START_FAILURE_MARKS):
            wine_start_failures.append(args)
        if self.windows:
            assert exit_file.exists(), "probe wrapper did not report: " + proc.stderr.decode(errors="replace")
            code = int(exit_file.read_text().strip())
        return Result(code, proc.stdout, proc.stderr)

    def probe_command(self, *actions):
        """A command line that runs the probe with the given actions (paths quoted for Corvane)."""
        return ['"{}"'.format(self.probe), *actions]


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
        started = subprocess.run(["bash", str(SLURM_SCRIPT), "start", str(directory), str(nodes)],
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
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


def slurm_command(env, *command):
    """Runs one of Slurm's clients against the cluster of `env`; answers its standard output."""
    return subprocess.run(command, env={**os.environ, **env}, capture_output=True, text=True, timeout=60,
                          check=True).stdout


def queued_jobs(env):
    return slurm_command(env, "squeue", "--noheader", "--format=%i").split()


def eventually(condition, seconds=10):
    """Whether the condition comes to hold within the time, checked five times a second."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True
