"""--jobs: more than 63 tasks at once, its precedence over --count, its values, and the limits of
the system it meets."""
import os
import re
import resource
import signal
import subprocess
import time

import pytest

from helpers import ARGS_WARNING, FILE_WARNING, after_banner, install, run, wait_for_files


def joined(commands):
    tokens = []
    for command in commands:
        tokens += [":"] + command if tokens else command
    return tokens


def records(path):
    """(event, pid, ms) of each line the probes wrote."""
    return [(event, int(pid), int(ms)) for event, pid, ms in (line.split() for line in path.read_text().splitlines())]


@pytest.mark.parametrize("ini, args", [
    (None, ["--jobs=70"]),
    (b"[Corvane]\njobs=70\n", ["--count=2"]),
], ids=["command-line", "options-file-over-count"])
def test_more_than_63_tasks_run_at_once(corvane, tmp_path, ini, args):
    program = install(corvane, tmp_path, ini)
    log = tmp_path / "records.txt"
    # Long enough that every task has started before the first one ends, also under Wine.
    sleep = 15000 if corvane.windows else 6000
    command = corvane.probe_command("record=" + str(log), "sleep={}".format(sleep))
    result = corvane.run([*args, "--silent", *joined([command] * 70)], cwd=tmp_path, program=program, timeout=240)
    assert result.returncode == 0, result.text
    lines = records(log)
    starts = [ms for event, _, ms in lines if event == "start"]
    ends = [ms for event, _, ms in lines if event == "end"]
    assert len(starts) == 70 and len(ends) == 70
    assert max(starts) < min(ends)


def test_jobs_wins_over_count_and_zero_means_one_per_processor(corvane, tmp_path):
    for args, expected in ((["--count=5", "--jobs=3"], 3), (["--jobs=3", "--count=5"], 3)):
        result = corvane.run([*args, "--trace", *corvane.probe_command()], cwd=tmp_path)
        assert result.returncode == 0, result.text
        assert "Maximum parallel instances: {}\n".format(expected) in result.text.replace("\r\n", "\n")
    result = corvane.run(["--jobs=0", "--trace", *corvane.probe_command()], cwd=tmp_path)
    assert result.returncode == 0, result.text
    assert "Maximum parallel instances: 0\n" not in result.text.replace("\r\n", "\n")


@pytest.mark.parametrize("value", ["4097", "-1", "+5", "5x", " 5", "1e3", "4294967297"])
def test_jobs_takes_plain_digits_within_its_range(corvane, tmp_path, value):
    record = tmp_path / "record.txt"
    result = corvane.run(["--jobs=" + value, *corvane.probe_command("record=" + str(record))], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(666)
    assert after_banner(result) == (
        'ERROR: Argument "{}" of option "--jobs" is not a whole number from 0 to 4096!\n\n'.format(value) +
        ARGS_WARNING)
    assert not record.exists()


def test_jobs_in_the_options_file_is_checked_the_same(corvane, tmp_path):
    program = install(corvane, tmp_path, b"[Corvane]\njobs=lots\n")
    result = corvane.run(corvane.probe_command(), cwd=tmp_path, program=program)
    assert result.returncode == corvane.exit_status(666)
    assert after_banner(result) == (
        'ERROR: Argument "lots" of option "--jobs" is not a whole number from 0 to 4096!\n\n' + FILE_WARNING)


def test_a_low_limit_of_open_files_lowers_the_width_with_one_warning(linux_only, tmp_path):
    command = linux_only.probe_command()
    script = 'ulimit -n 48 && exec "$@"'
    proc = run(["sh", "-c", script, "sh", str(linux_only.exe), "--jobs=100", "--group",
                *joined([command] * 20)], cwd=tmp_path, capture_output=True, env=linux_only.env(),
               stdin=subprocess.DEVNULL, timeout=120)
    text = proc.stderr.decode()
    assert proc.returncode == 0, text
    # Each task holds its two files and its pidfd (none on a kernel without pidfds).
    warnings = re.findall(r"WARNING: The limit of open files \(48\) holds (\d+) tasks at once, not 100: "
                          r"running (\d+) at once\.", text)
    assert len(warnings) == 1 and warnings[0][0] == warnings[0][1] in ("2", "4"), text
    assert "All tasks completed successfully." in text


NOBODY = 65534


def as_nobody_with_process_limit(limit):
    def prepare():
        resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return prepare


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root to run as another user")
def test_a_launch_that_meets_the_process_limit_waits_for_a_task_to_end(linux_only, tmp_path):
    """The user's process limit fills up while the batch runs (another process of the same user
    starts): a launch that fails then waits for a running task to end instead of failing."""
    tmp_path.chmod(0o777)
    long_task = linux_only.probe_command("record=long", "sleep=4000")
    short_tasks = [linux_only.probe_command("record=short{}".format(i), "sleep=200") for i in range(5)]
    # Three processes of the program and three tasks: the limit is full once the batch runs.
    proc = subprocess.Popen(linux_only.direct_command(["--jobs=3", *joined([long_task, *short_tasks])]),
                            cwd=tmp_path, env=linux_only.env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            preexec_fn=as_nobody_with_process_limit(6))
    hog = None
    try:
        assert wait_for_files([tmp_path / "long"])
        # A process of the same user takes the place a short task leaves.
        hog = os.fork()
        if hog == 0:
            try:
                os.setuid(NOBODY)
                time.sleep(60)
            finally:
                os._exit(0)
        text = b""
        while b"WARNING: The task cannot start now" not in text:
            chunk = os.read(proc.stderr.fileno(), 4096)
            assert chunk, text.decode()
            text += chunk
        os.kill(hog, signal.SIGKILL)
        os.waitpid(hog, 0)
        hog = None
        text += proc.stderr.read()
        assert proc.wait(timeout=60) == 0, text.decode()
        assert "All tasks completed successfully." in text.decode()
        assert "could not be created" not in text.decode()
        assert all((tmp_path / "short{}".format(i)).exists() for i in range(5))
    finally:
        if hog is not None:
            os.kill(hog, signal.SIGKILL)
            os.waitpid(hog, 0)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
