"""What the black-box tests share: the targets and how a program is started, the programs a test
runs in the background, and the readers of what the program leaves behind. Fixtures stay in
conftest.py."""
import array
import fcntl
import os
import pathlib
import pty
import re
import select
import shutil
import signal
import subprocess
import termios
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
WINE = "/usr/lib/wine/wine64"

SEPARATOR = ":"
BANNER_TAIL = "=" * 79 + " \n\n"
ARGS_WARNING = 'Failed to parse command-line arguments. Run with option "--help" for guidance!\n\n'
FILE_WARNING = "Failed to parse options file. Please fix your options file and try again!\n\n"

# The job log's columns, as GNU parallel writes them.
COLUMNS = ["Seq", "Host", "Starttime", "JobRuntime", "Send", "Receive", "Exitval", "Signal", "Command"]
HEADER = "\t".join(COLUMNS) + "\n"
INTERRUPTED = "\nSIGINT: Interrupted by user, exiting!\n\n"

# Under load, Wine now and then fails to start a process: CreateProcessW answers "Internal error"
# (ERROR_INTERNAL_ERROR, 1359) when the new process ends before its start-up is complete. That is
# Wine's fault, not the program's: conftest runs a Windows test that met it once more.
WINE_START_FAILURE_MARKS = (b"Internal error", b": error 1359")
wine_start_failures = []


# Starting processes. A child inherits the signals its parent ignores and blocks: pytest under
# nohup ignores SIGHUP, as a background job of a non-interactive shell it ignores SIGINT and
# SIGQUIT, and Python itself ignores SIGPIPE. The program keeps what it inherits ignored, so each
# process a test starts begins with every signal at its default and none blocked, except those a
# test ignores or blocks on purpose.

def child_signals(ignore=(), block=(), prepare=None):
    """A preexec_fn: every signal at its default, then `ignore` ignored and `block` blocked, then
    `prepare` called."""
    def reset():
        for number in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}:
            signal.signal(number, signal.SIG_DFL)
        for number in ignore:
            signal.signal(number, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_SETMASK, block)
        if prepare is not None:
            prepare()
    return reset


def popen(command, ignore=(), block=(), prepare=None, **options):
    """subprocess.Popen, with the child's signals as child_signals() sets them."""
    return subprocess.Popen(command, preexec_fn=child_signals(ignore, block, prepare), **options)


def run(command, ignore=(), block=(), prepare=None, **options):
    """subprocess.run, with the child's signals as child_signals() sets them."""
    return subprocess.run(command, preexec_fn=child_signals(ignore, block, prepare), **options)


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
            # The user's options file of whoever runs the tests is not read: a directory that
            # no test makes (a test that wants a user's file names its own).
            env["XDG_CONFIG_HOME"] = str(self.build_dir / "no-user-config")
        for key, value in (extra or {}).items():
            if value is None:
                env.pop(key, None)  # a test that needs a variable unset
            else:
                env[key] = value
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
        proc = run(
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


class Background:
    """The processes a test starts and leaves running while it signals or inspects them. Each
    carries the test's marker in its environment, which every process it starts inherits; end()
    kills them all, by pid."""

    def __init__(self, directory):
        self.directory = directory
        # The whole path: test sessions running side by side reuse the same directory names.
        self.marker = ("CORVANE_TEST_MARKER", str(directory))
        self.started = []

    def popen(self, command, env=None, cwd=None, **options):
        """Starts `command` (see popen()) in the test's directory, with the marker added to `env`
        (the test's own environment by default)."""
        env = dict(os.environ if env is None else env)
        env[self.marker[0]] = self.marker[1]
        proc = popen(command, env=env, cwd=cwd or self.directory, **options)
        self.started.append(proc)
        return proc

    def start(self, target, args, env=None, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
              stderr=subprocess.PIPE, program=None, **options):
        """Starts the program itself (see Target.direct_command), so that a signal reaches it;
        its output goes to pipes unless `stdout` and `stderr` say otherwise. `ignore`, `block` and
        `prepare` go to popen()."""
        return self.popen(target.direct_command(args, program), env=target.env(env), stdin=stdin, stdout=stdout,
                          stderr=stderr, **options)

    def processes(self):
        """The live processes that carry the marker: what the test started and what they started."""
        return processes_with_marker("=".join(self.marker))

    def end(self):
        """Kills what the test started and every process that carries its marker."""
        for proc in self.started:
            if proc.poll() is None:
                proc.kill()
        # A process that was starting a child as the list was taken leaves that child behind:
        # the next round finds it.
        for _ in range(10):
            left = self.processes()
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass  # it ended between the listing and the signal
            time.sleep(0.05)
        for proc in self.started:
            proc.wait(timeout=30)
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream is not None:
                    stream.close()


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended; only its entry is left. The process may also be reaped between the
    # signal and the read, which then fails with ENOENT or ESRCH.
    try:
        with open("/proc/{}/stat".format(pid)) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def processes_with_marker(marker):
    """Process ids whose environment holds the marker: the program's children inherit it."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/{}/environ".format(entry), "rb") as environ:
                if marker.encode() in environ.read().split(b"\0") and pid_alive(int(entry)):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def parent_of(pid):
    with open("/proc/{}/stat".format(pid)) as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def read_pids(directory, names):
    return [int((directory / name).read_text()) for name in names]


def eventually(condition, seconds=10):
    """Whether the condition comes to hold within the time, checked five times a second."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def wait_for_files(paths, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if all(path.exists() for path in paths):
            return True
        time.sleep(0.05)
    return False


def run_on_terminal(target, args, cwd, env=None, typed=None, until=None):
    """Runs the program with standard error on a pseudo-terminal; answers its output and status.
    With `typed`, standard input and output are the terminal too, and the text is typed there
    once the program has had four seconds to start; once the output holds `until`, the program
    is stopped."""
    master, slave = pty.openpty()
    stdin, stdout = (slave, slave) if typed is not None else (subprocess.DEVNULL, subprocess.DEVNULL)
    proc = popen(target.direct_command(args), cwd=cwd, stdin=stdin, stdout=stdout, stderr=slave,
                 env=target.env(env))
    os.close(slave)
    output = b""
    try:
        typing_at = time.monotonic() + 4.0
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (until is not None and until in output):
            ready, _, _ = select.select([master], [], [], 0.5)
            if typed is not None and time.monotonic() >= typing_at:
                os.write(master, typed)
                typed = None
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal is gone with the program
                break
            if not chunk:
                break
            output += chunk
    finally:
        if proc.poll() is None:
            proc.kill()
        os.close(master)
    return output, proc.wait(timeout=60)


# The command line and the options file.

def batch(*commands):
    """The command-line tokens for several commands, separated by the default separator."""
    tokens = []
    for index, command in enumerate(commands):
        if index:
            tokens.append(SEPARATOR)
        tokens.extend(command)
    return tokens


def install(target, directory, ini=None, name=None):
    """Copies the program into `directory`, with `ini` (bytes) as its options file."""
    program = directory / (name or target.exe.name)
    shutil.copy2(target.exe, program)
    if ini is not None:
        path = directory / (program.stem + ".ini")
        path.write_bytes(ini)
        # Whatever the umask: an options file that others may write is not obeyed on Linux.
        path.chmod(0o644)
    return program


# What the program leaves behind.

def after_banner(result):
    head, tail, rest = result.text.partition(BANNER_TAIL)
    assert tail, "no banner in: " + result.text
    return rest


def summary_line(text):
    return [line for line in text.splitlines() if line.startswith("Executed ")][-1]


def log_records(path):
    """The log's records without their time stamps."""
    text = path.read_bytes().decode("utf-8-sig")
    assert "\n" not in text.replace("\r\n", "")
    return [re.sub(r"^\[\d{4}:\d\d:\d\d \d\d:\d\d:\d\d\] ", "", line) for line in text.split("\r\n") if line]


def read_records(path):
    """(start, end) in milliseconds of each probe that recorded into `path`, by process id."""
    spans = {}
    for line in pathlib.Path(path).read_text().splitlines():
        event, pid, ms = line.split()
        spans.setdefault(pid, {})[event] = int(ms)
    return [(span["start"], span["end"]) for span in spans.values()]


def most_at_once(spans):
    """The largest number of spans open at the same moment (an end at t comes before a start at t)."""
    events = sorted([(start, 1) for start, _ in spans] + [(end, -1) for _, end in spans],
                    key=lambda event: (event[0], event[1]))
    running = peak = 0
    for _, change in events:
        running += change
        peak = max(peak, running)
    return peak


# The Slurm test cluster.

def slurm_command(env, *command):
    """Runs one of Slurm's clients against the cluster of `env`; answers its standard output."""
    return subprocess.run(command, env={**os.environ, **env}, capture_output=True, text=True, timeout=60,
                          check=True).stdout


def queued_jobs(env):
    return slurm_command(env, "squeue", "--noheader", "--format=%i").split()


def parse_joblog(data):
    """Rows of a job log as GNU parallel documents it: a header line, then one line per job with
    Seq, Host, Starttime (seconds since the epoch), JobRuntime (seconds), Send and Receive (bytes),
    Exitval, Signal and Command, separated by tabs; UTF-8, LF line ends."""
    assert not data.startswith(b"\xef\xbb\xbf"), "no byte-order mark"
    assert b"\r" not in data
    text = data.decode("utf-8")
    assert text == "" or text.endswith("\n"), "only whole lines"
    lines = text.split("\n")[:-1]
    assert lines[0] + "\n" == HEADER
    rows = []
    for line in lines[1:]:
        fields = line.split("\t", len(COLUMNS) - 1)
        assert len(fields) == len(COLUMNS), line
        row = dict(zip(COLUMNS, fields))
        for name in ("Seq", "Send", "Receive", "Exitval", "Signal"):
            row[name] = int(row[name])
        for name in ("Starttime", "JobRuntime"):
            assert len(row[name].split(".")[1]) == 3, line
            row[name] = float(row[name])
        rows.append(row)
    return rows


def bytes_waiting(fd):
    """How many bytes a pipe holds, read through its read end."""
    count = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return count[0]
