"""Configuration as a user meets it: the options file beside the executable, the command line
over it, refusals that end the run with 666 before anything runs, and the help screen."""
import os
import re

import pytest

from helpers import ARGS_WARNING, FILE_WARNING, after_banner, install

NOTHING_TO_DO = 'Nothing to do. Run with option "--help" for guidance!\n\n'

HELP_LINES = [
    "Synopsis:\n",
    "  {name} [options] <command_1> : <command_2> : ... : <command_n>\n",
    "  {name} [options] --input=commands.txt\n",
    "  GenerateCommands.exe [parameters] | {name} [options] --stdin\n\n",
    "Options:\n",
    "  --count=<N>          Run at most N instances in parallel (Default is {cpus})\n",
    "  --pattern=<PATTERN>  Generate commands from the specified PATTERN\n",
    "  --separator=<SEP>    Set the command separator to SEP (Default is ':')\n",
    "  --input=<FILE>       Read additional commands from specified FILE\n",
    "  --stdin              Read additional commands from STDIN stream\n",
    "  --logfile=<FILE>     Save logfile to FILE, appends if the file exists\n",
    "  --out-path=<PATH>    Redirect the stdout/stderr of sub-processes to PATH\n",
    "  --auto-wrap          Automatically wrap tokens in quotation marks\n",
    "  --no-split-lines     Ignore whitespaces when reading commands from file\n",
    "  --shell              Start each command inside a new sub-shell ({shell})\n",
    "  --timeout=<TIMEOUT>  Kill processes after TIMEOUT milliseconds\n",
    "  --priority=<VALUE>   Run commands with the specified process priority\n",
    "  --ignore-exitcode    Do NOT check the exit code of sub-processes\n",
    "  --utf16              Read the input file as UTF-16 (Default is UTF-8)\n",
    "  --detached           Run each sub-process in a separate console window\n",
    "  --abort              Abort batch, if any command failed to execute\n",
    "  --no-jobctrl         Do NOT add new sub-processes to job object\n",
    '  --no-boost           Do NOT apply priroity boost to the "main" process\n',
    "  --discard-output     Discard all stdout/stderr outputs of sub-processes\n",
    "  --notify             Play a notification sound when all tasks completed\n",
    '  --silent             Disable all textual messages, aka "silent mode"\n',
    "  --no-colors          Do NOT applay colors to textual console output\n",
    "  --trace              Enable more diagnostic outputs (for debugging only)\n",
    "  --help               Print this help screen\n",
    "  --joblog=<FILE>      Append a line per task to the job log FILE\n",
    "  --resume-failed      Skip tasks that the job log records as succeeded\n",
    "  --version            Print the version line to STDOUT and exit\n",
    "  --null               Input items end with NUL, each one is one token\n",
    "  --task-timeout=<MS>  Kill a task after it has run for MS milliseconds\n",
    "  --group              Print the outputs of each task together, once it ends\n",
    "  --progress           Show a progress line at the bottom of the console\n",
    "  --jobs=<N>           Run at most N tasks at once (1-4096, 0 = one per CPU)\n",
    "  --stream             Start tasks while the input is still being read\n",
    "  --keep-order         With --group, print the outputs in the order of tasks\n",
    "  --tag                Start each output line with the task's tokens and a TAB\n",
    "  --dry-run            Print each command to STDOUT instead of running it\n",
    "  --retries=<N>        Run a failed task again, up to N more times (0-1000)\n",
]


def expected_help(corvane):
    cpus = min(len(os.sched_getaffinity(0)), 64)
    name, shell = ("Corvane.exe", "cmd.exe") if corvane.windows else ("corvane", "/bin/sh")
    return "".join(line.format(name=name, cpus=cpus, shell=shell) for line in HELP_LINES)


def utf16_with_mark(text):
    return b"\xff\xfe" + text.encode("utf-16-le", "surrogatepass")


@pytest.mark.parametrize(
    "ini, args, code, marker",
    [
        (b"[Corvane]\nhelp\n", [], 0, "Synopsis:\n"),
        (utf16_with_mark("[corvane]\r\nhelp\r\n"), [], 0, "Synopsis:\n"),
        (b"\xef\xbb\xbf  [CORVANE]  \r\n; a comment\r\nhelp\r\n", [], 0, "Synopsis:\n"),
        (b"help\n[Other]\nhelp\n[Corvane] ;x\nhelp\n", [], 666, NOTHING_TO_DO),
        (b"[Corvane]\nhelp\n[Other]\n", ["--help=NO"], 666, NOTHING_TO_DO),
        (b"[Corvane]\ncount=4\ntrace\n", ["PROBE"], None, "Maximum parallel instances: 4\n"),
        (b"[Corvane]\ncount=4\ntrace\n", ["--count=2", "PROBE"], None, "Maximum parallel instances: 2\n"),
        (b"[Corvane]\ncount=4\n", ["--count=0", "--trace", "PROBE"], None,
         "Maximum parallel instances: {}\n".format(min(len(os.sched_getaffinity(0)), 63))),
        (b"[Corvane]\ntrace\n", ["--silent", "--help"], 666,
         'ERROR: Options "--trace" and "--silent" are mutually exclusive!\n\n' + ARGS_WARNING),
    ],
    ids=["file", "utf16", "utf8-mark", "outside-section", "cmdline-wins-bool", "count-from-file",
         "cmdline-wins-count", "count-zero-is-processors", "both-sources-validated"],
)
def test_options_file_then_command_line(corvane, tmp_path, ini, args, code, marker):
    program = install(corvane, tmp_path, ini)
    args = [a for arg in args for a in (corvane.probe_command("exit=0") if arg == "PROBE" else [arg])]
    result = corvane.run(args, cwd=tmp_path, program=program)
    if code is not None:
        assert result.returncode == corvane.exit_status(code)
    assert marker in result.text


@pytest.mark.parametrize(
    "ini, error",
    [
        (b"[Corvane]\ncount=2\nverbose\n", 'ERROR: Unknown option "--verbose" encountred!\n\n'),
        (b"[Corvane]\ncount = 4\n", 'ERROR: Unknown option "--count " encountred!\n\n'),
        (b"[Corvane]\nshell=1 # on\n", "ERROR: Argument \"1 # on\" doesn't look like a valid boolean!\n\n"),
        (b"\xfe\xff\x00[\x00C", 'ERROR: Failed to open options file "{path}" for reading!\n\n'),
        (b"[Corvane]\n\x01" + bytes(range(0x80, 0x100)) + b"\x00x=1\n", None),
        (utf16_with_mark("[Corvane]\r\n\ud800\udc00\ud800x=1\r\n"), None),
    ],
    ids=["unknown", "blank-in-key", "boolean", "big-endian", "binary", "lone-surrogate"],
)
def test_refused_options_file_stops_the_run(corvane, tmp_path, ini, error):
    program = install(corvane, tmp_path, ini)
    record = tmp_path / "record.txt"
    args = ["--logfile=log.txt", *corvane.probe_command("record=" + str(record))]
    result = corvane.run(args, cwd=tmp_path, program=program)
    assert result.returncode == corvane.exit_status(666)
    text = after_banner(result)
    if error is None:
        # Garbage is refused like any unknown key: one error line, never a crash.
        assert re.fullmatch(r'ERROR: Unknown option "--[^\n]*" encountred!\n\n' + re.escape(FILE_WARNING),
                            text, re.S), text
    elif "{path}" in error:
        match = re.fullmatch(r'ERROR: Failed to open options file "(.*)" for reading!\n\n' + re.escape(FILE_WARNING),
                             text)
        assert match, text
        if corvane.windows:
            assert match.group(1).lower().endswith("\\corvane.ini")
        else:
            assert match.group(1) == os.path.realpath(tmp_path / "corvane.ini")
    else:
        assert text == error + FILE_WARNING
    assert not record.exists() and not (tmp_path / "log.txt").exists()


@pytest.mark.parametrize(
    "args, error",
    [
        (["--verbose"], 'ERROR: Unknown option "--verbose" encountred!\n\n'),
        (["--detached", "--out-path=out"], 'ERROR: Options "--out-path" and "--detached" are mutually exclusive!\n\n'),
        (["--out-path=missing/out"], 'ERROR: Specified output directory "missing/out" does NOT exist!\n\n'),
    ],
    ids=["unknown", "exclusive", "no-parent"],
)
def test_refused_command_line_runs_nothing(corvane, tmp_path, args, error):
    record = tmp_path / "record.txt"
    args = ["--logfile=log.txt", *args, *corvane.probe_command("record=" + str(record))]
    result = corvane.run(args, cwd=tmp_path)
    assert result.returncode == corvane.exit_status(666)
    assert after_banner(result) == error + ARGS_WARNING
    assert sorted(p.name for p in tmp_path.iterdir() if p.name != ".exit-code") == []


def test_help_screen_byte_for_byte_with_fixed_defaults(corvane, tmp_path):
    # The screen shows the processor count and ":" whatever count and separator are set to; the
    # tokens after --help are not run, and a directory named like the options file is no file.
    (tmp_path / (corvane.exe.stem + ".ini")).mkdir()
    program = install(corvane, tmp_path)
    record = tmp_path / "record.txt"
    args = ["--separator=;", "--count=4", "--out-path=made", "--help",
            *corvane.probe_command("record=" + str(record))]
    result = corvane.run(args, cwd=tmp_path, program=program)
    assert result.returncode == 0
    assert after_banner(result) == expected_help(corvane)
    assert (tmp_path / "made").is_dir() and not record.exists()


def test_options_file_follows_the_executable_name(linux_only, tmp_path):
    program = install(linux_only, tmp_path, b"[Corvane]\nhelp\n", name="tool.bin")
    (tmp_path / "tool.bin.ini").write_bytes(b"[Corvane]\nverbose\n")
    result = linux_only.run([], cwd=tmp_path, program=program)
    assert result.returncode == 0
    assert after_banner(result).startswith("Synopsis:\n")


def test_trace_names_the_options_file_read(corvane, tmp_path):
    program = install(corvane, tmp_path, b"[Corvane]\ncount=3\n")
    result = corvane.run(["--trace", *corvane.probe_command()], cwd=tmp_path, program=program)
    assert result.returncode == 0, result.text
    named = re.findall("Options file: ``(.*)\u00b4\u00b4\n", result.text)
    if corvane.windows:
        assert len(named) == 1 and named[0].lower().endswith("\\corvane.ini"), result.text
    else:
        assert named == [os.path.realpath(tmp_path / "corvane.ini")]
    assert "Maximum parallel instances: 3\n" in result.text


# The places, as the test lays them out: beside the program, $XDG_CONFIG_HOME's and ~/.config's.
PLACES = {"beside": "bin/corvane.ini", "xdg": "xdg/corvane/corvane.ini", "home": "home/.config/corvane/corvane.ini"}


@pytest.mark.parametrize(
    "files, xdg, read",
    [
        ({"beside": "count=3", "xdg": "count=many", "home": "count=many"}, "absolute", "beside"),
        ({"xdg": "count=5", "home": "count=many"}, "absolute", "xdg"),
        ({"home": "count=5"}, None, "home"),
        ({"home": "count=5"}, "", "home"),
        ({"home": "count=5", "relative": "count=many"}, "xdg", "home"),
        # XDG_CONFIG_HOME replaces ~/.config: without a file there, the user has none.
        ({"home": "count=many"}, "absolute", None),
        # The first file that exists is the one: ignored for its mode, it leaves the run without any.
        ({"beside": "count=many", "xdg": "count=5"}, "absolute", "ignored"),
    ],
    ids=["beside-first", "xdg", "home-if-xdg-unset", "home-if-xdg-empty", "home-if-xdg-relative",
         "xdg-without-file", "first-one-ignored"],
)
def test_options_file_beside_then_users_then_systems(linux_only, tmp_path, files, xdg, read):
    if read in (None, "ignored") and os.path.exists("/etc/corvane.ini"):
        pytest.skip("/etc/corvane.ini exists on this machine")
    work = tmp_path / "work"
    work.mkdir()
    (tmp_path / "bin").mkdir()
    program = install(linux_only, tmp_path / "bin")
    for place, line in files.items():
        # A relative XDG_CONFIG_HOME would name this one, in the working directory.
        path = work / "xdg/corvane/corvane.ini" if place == "relative" else tmp_path / PLACES[place]
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("[Corvane]\n" + line + "\n")
        path.chmod(0o666 if read == "ignored" and place == "beside" else 0o644)
    env = {"HOME": str(tmp_path / "home"), "XDG_CONFIG_HOME": str(tmp_path / "xdg") if xdg == "absolute" else xdg}
    result = linux_only.run(["--trace", *linux_only.probe_command()], cwd=work, env=env, program=program)
    assert result.returncode == 0, result.text
    named = re.findall("Options file: ``(.*)\u00b4\u00b4\n", result.text)
    ignored = re.findall('WARNING: Ignoring options file "(.*)"', result.text)
    default = min(len(os.sched_getaffinity(0)), 63)
    if read is None:
        assert (named, ignored) == ([], [])
        assert "Maximum parallel instances: {}\n".format(default) in result.text
    elif read == "ignored":
        assert ignored == [os.path.realpath(tmp_path / PLACES["beside"])], result.text
        assert "Maximum parallel instances: {}\n".format(default) in result.text
    else:
        assert named == [os.path.realpath(tmp_path / PLACES[read])] and ignored == []
        assert "Maximum parallel instances: {}\n".format(files[read][len("count="):]) in result.text


@pytest.mark.parametrize(
    "ini, args, error",
    [
        (None, ["--joblog"], 'ERROR: Argument for option "--joblog" is missing!\n\n'),
        (None, ["--joblog="], 'ERROR: Argument for option "--joblog" is missing!\n\n'),
        (None, ["--joblog", "log.tsv"], 'ERROR: Argument for option "--joblog" is missing!\n\n'),
        (b"[Corvane]\njoblog=\n", [], 'ERROR: Argument for option "--joblog" is missing!\n\n'),
        (b"[Corvane]\ntask-timeout=2m\n", [],
         'ERROR: Argument "2m" of option "--task-timeout" is not a whole number from 0 to 4294967294!\n\n'),
    ],
    ids=["joblog-alone", "joblog-empty", "joblog-then-name", "file-joblog-empty", "file-task-timeout-unit"],
)
def test_values_the_new_options_need_are_refused_when_missing_or_malformed(corvane, tmp_path, ini, args, error):
    program = install(corvane, tmp_path, ini)
    record = tmp_path / "record.txt"
    result = corvane.run([*args, *corvane.probe_command("record=" + str(record))], cwd=tmp_path, program=program)
    assert result.returncode == corvane.exit_status(666)
    assert after_banner(result) == error + (FILE_WARNING if ini else ARGS_WARNING)
    assert not record.exists() and not (tmp_path / "log.tsv").exists()


@pytest.mark.parametrize("change", ["writable-by-others", "writable-by-group", "another-owner"])
def test_an_options_file_another_user_could_write_is_ignored(linux_only, tmp_path, change):
    # Obeyed, its line would stop the run; ignored, the run goes on as without it.
    program = install(linux_only, tmp_path, b"[Corvane]\ncount=many\n")
    ini = tmp_path / "corvane.ini"
    if change == "another-owner":
        if os.geteuid() != 0:
            pytest.skip("giving a file to another user needs root")
        os.chown(ini, 65534, 65534)
    else:
        ini.chmod(0o666 if change == "writable-by-others" else 0o664)
    result = linux_only.run(linux_only.probe_command(), cwd=tmp_path, program=program)
    assert result.returncode == 0, result.text
    warning = 'WARNING: Ignoring options file "{}": it is owned by another user or writable by others!\n\n'.format(
        os.path.realpath(ini))
    assert result.text.count(warning) == 1, result.text


@pytest.mark.parametrize(
    "ini, args",
    [(None, ["--version", "--trace", "--silent", "PROBE"]), (b"[Corvane]\ntrace\nsilent\nversion=yes\n", ["PROBE"])],
    ids=["command-line", "options-file"],
)
def test_version_line_on_standard_output(corvane, tmp_path, ini, args):
    # Nothing after --version is applied or run, and settings that validation would refuse
    # do not stand in the way of the answer.
    program = install(corvane, tmp_path, ini)
    record = tmp_path / "record.txt"
    args = [a for arg in args for a in (corvane.probe_command("record=" + str(record)) if arg == "PROBE" else [arg])]
    result = corvane.run(args, cwd=tmp_path, program=program)
    assert result.returncode == 0
    newline = b"\r\n" if corvane.windows else b"\n"
    assert result.stdout == corvane.version_line.encode() + newline
    assert result.stderr == b""
    assert not record.exists()
