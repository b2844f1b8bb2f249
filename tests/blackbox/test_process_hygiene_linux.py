"""Linux only: the signals the program inherits and hands on, and no descendant that outlives the
program, however it ends."""
import os
import re
import resource
import signal
import subprocess
import sys
import time

import pytest

from helpers import INTERRUPTED, log_records, parent_of, pid_alive, read_pids, run, wait_for_files


def no_core_dump():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def start(background, target, args, **options):
    """Starts the program without core dumps; `ignore` and `block` (see helpers.popen) leave
    signals ignored or blocked as a parent may."""
    return background.start(target, args, prepare=no_core_dump, **options)


def signal_set(text, field):
    """The signal numbers of a SigIgn/SigBlk line of /proc/PID/status."""
    mask = int(re.search(r"^{}:\s*([0-9a-f]+)$".format(field), text, re.M).group(1), 16)
    return {number for number in range(1, 65) if mask & (1 << (number - 1))}


def test_an_inherited_sigchld_ignore_loses_no_exit_code(linux_only, tmp_path, background):
    commands = "\n".join(" ".join(linux_only.probe_command("exit={}".format(code))) for code in (3, 0))
    (tmp_path / "tasks").write_text(commands + "\n")
    proc = start(background, linux_only, ["--count=2", "--input=tasks"], ignore=[signal.SIGCHLD])
    _, stderr = proc.communicate(timeout=60)
    text = stderr.decode()
    assert proc.returncode == 3
    assert "could not be determined" not in text
    assert "\nERROR: The command has failed! (ExitCode: 3)\n\n" in text


def test_a_console_reader_that_goes_away_does_not_end_the_run(linux_only, tmp_path, background):
    # As "corvane ... 2>&1 | head -c 10": the reader takes ten bytes and closes the pipe.
    lines = [" ".join(linux_only.probe_command("sleep=200", "record=ran")) for _ in range(5)]
    (tmp_path / "tasks").write_text("\n".join(lines) + "\n")
    read_end, write_end = os.pipe()
    proc = start(background, linux_only, ["--count=1", "--logfile=run.log", "--input=tasks"], stdout=write_end,
                 stderr=write_end)
    os.close(write_end)
    with open(read_end, "rb", buffering=0) as reader:
        # Once the first task runs (a sanitizer's one-time warning from the launch is out by then).
        assert wait_for_files([tmp_path / "ran"])
        assert len(reader.read(10)) > 0
    assert proc.wait(timeout=60) == 0
    assert len((tmp_path / "ran").read_text().splitlines()) == 10  # start and end of each task
    assert log_records(tmp_path / "run.log")[-1].endswith("(Tasks completed/failed/skipped: 5/0/0)")


@pytest.mark.parametrize("ignore, block", [
    ([], []),
    ([signal.SIGHUP], []),                      # nohup
    ([signal.SIGINT, signal.SIGQUIT], []),      # a background job of a non-interactive shell
    ([signal.SIGPIPE, signal.SIGUSR2], []),
    ([], [signal.SIGTERM, signal.SIGINT, signal.SIGCHLD]),
], ids=["defaults", "nohup", "background", "sigpipe-sigusr2", "blocked"])
def test_children_start_with_defaults_except_what_was_ignored(linux_only, background, ignore, block):
    proc = start(background, linux_only, ["--count=1", "--silent", "/bin/cat", "/proc/self/status"], ignore=ignore,
                 block=block)
    stdout, _ = proc.communicate(timeout=60)
    assert proc.returncode == 0
    status = stdout.decode()
    assert signal_set(status, "SigIgn") == set(ignore)
    assert signal_set(status, "SigBlk") == set()


def test_closed_standard_descriptors_reach_the_children_as_the_null_device(linux_only, tmp_path):
    # The supervisor's own descriptors must not take the free places of descriptors 0 and 1.
    def close_input_and_output():
        os.close(0)
        os.close(1)

    report = "import os; open('seen', 'w').write(os.readlink('/proc/self/fd/0') + ' ' + os.readlink('/proc/self/fd/1'))"
    proc = run(linux_only.direct_command(["--count=1", "--silent", sys.executable, "-c", report]), cwd=tmp_path,
               stderr=subprocess.PIPE, env=linux_only.env(), prepare=close_input_and_output, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert (tmp_path / "seen").read_text() == "/dev/null /dev/null"


@pytest.mark.parametrize("number", [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT])
def test_a_signal_ignored_at_start_stays_ignored(linux_only, tmp_path, background, number):
    command = linux_only.probe_command("pid=task", "sleep=1500", "record=done")
    proc = start(background, linux_only, ["--count=1", *command], ignore=[number])
    assert wait_for_files([tmp_path / "task"])
    [task] = read_pids(tmp_path, ["task"])
    # The process the user started, the process that runs the batch and the task itself.
    for pid in (proc.pid, parent_of(task), task):
        os.kill(pid, number)
    _, stderr = proc.communicate(timeout=60)
    assert proc.returncode == 0
    assert "All tasks completed successfully." in stderr.decode()
    assert (tmp_path / "done").exists()


def interrupted(returncode, text):
    return returncode == 1 and INTERRUPTED in text


def killed_by(number):
    return lambda returncode, text: returncode == -number


def fatal_path(returncode, text):
    return returncode == 154 and "\n\nFATAL: Unhandeled exception error!\n\n" in text


def timed_out(returncode, text):
    return returncode == 1 and "Timeout encountered" in text


# How the program ends: the signal, who gets it (the process the user started, the process that
# runs the batch, both, or the process group the user started it in), and how the process the
# user started ends then.
FAULTS = {
    "kill-9": (signal.SIGKILL, "program", killed_by(signal.SIGKILL)),
    "kill-9-worker": (signal.SIGKILL, "worker", killed_by(signal.SIGKILL)),
    # Both at once: what kill -9 of the job's process group (a CI runner's cancel) does, and the
    # two killed one right after the other.
    "kill-9-group": (signal.SIGKILL, "group", killed_by(signal.SIGKILL)),
    "kill-9-both": (signal.SIGKILL, "both", killed_by(signal.SIGKILL)),
    # A fault signal takes the fatal path in either process.
    "sigsegv": (signal.SIGSEGV, "program", fatal_path),
    "sigsegv-worker": (signal.SIGSEGV, "worker", fatal_path),
    "sigusr1": (signal.SIGUSR1, "program", killed_by(signal.SIGUSR1)),
    "sigusr1-worker": (signal.SIGUSR1, "worker", killed_by(signal.SIGUSR1)),
    "sigint": (signal.SIGINT, "program", interrupted),
    "sigterm": (signal.SIGTERM, "program", interrupted),
    "sighup": (signal.SIGHUP, "program", interrupted),
    # The time limit ends the tasks; with the console gone first, each message meets SIGPIPE.
    "time-out": (None, None, timed_out),
    "sigpipe": (None, "console", lambda returncode, text: returncode == 1),
}


@pytest.mark.parametrize("fault", list(FAULTS))
def test_no_descendant_outlives_the_program(linux_only, tmp_path, background, fault):
    number, target, ended_as_expected = FAULTS[fault]
    probe = linux_only.probe_command()[0]
    # Each task leaves an orphan behind and waits for a child of its own, which ignores nothing;
    # the task itself ignores SIGINT and SIGTERM once it waits.
    lines = ["{0} pid=task{1} grandchild=orphan{1} report-exit=code{1} -- {0} pid=grand{1} sleep=60000".format(
        probe, i) for i in range(2)]
    (tmp_path / "tasks").write_text("\n".join(lines) + "\n")
    timeout = ["--timeout=5000"] if number is None else []
    read_end = None
    if target == "console":
        read_end, write_end = os.pipe()
        proc = start(background, linux_only, ["--count=2", *timeout, "--input=tasks"], stdout=write_end,
                     stderr=write_end)
        os.close(write_end)
    else:
        with open(tmp_path / "stderr", "wb") as stderr:
            proc = start(background, linux_only, ["--count=2", *timeout, "--input=tasks"],
                         stdout=subprocess.DEVNULL, stderr=stderr, process_group=0)
    try:
        names = ["{}{}".format(kind, i) for kind in ("task", "orphan", "grand") for i in range(2)]
        assert wait_for_files([tmp_path / name for name in names])
        pids = read_pids(tmp_path, names)
        # The process that runs the batch is the tasks' parent, and one of the processes to end.
        worker = parent_of(pids[0])
        between = parent_of(worker) if worker != proc.pid else proc.pid
        survivors_possible = pids + [pid for pid in (worker, between) if pid != proc.pid]
        if target in ("worker", "both"):
            assert worker != proc.pid
        assert all(pid_alive(pid) for pid in survivors_possible)

        if target == "console":
            os.close(read_end)
            read_end = None
        elif target == "group":
            os.killpg(proc.pid, number)
        elif target == "both":
            os.kill(proc.pid, number)
            os.kill(worker, number)
        elif target is not None:
            os.kill(proc.pid if target == "program" else worker, number)
        # Not communicate(): a survivor that holds the output pipe open would make it wait.
        proc.wait(timeout=60)
        text = "" if target == "console" else (tmp_path / "stderr").read_text()
        assert ended_as_expected(proc.returncode, text), (proc.returncode, text)

        deadline = time.monotonic() + 2
        while any(pid_alive(pid) for pid in survivors_possible) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert [pid for pid in survivors_possible if pid_alive(pid)] == []
    finally:
        if read_end is not None:
            os.close(read_end)


def test_without_job_control_a_killed_program_still_ends_its_worker(linux_only, tmp_path, background):
    lines = [" ".join(linux_only.probe_command("pid=task", "sleep=5000")),
             " ".join(linux_only.probe_command("record=started"))]
    (tmp_path / "tasks").write_text("\n".join(lines) + "\n")
    proc = start(background, linux_only, ["--count=1", "--no-jobctrl", "--input=tasks"])
    assert wait_for_files([tmp_path / "task"])
    [task] = read_pids(tmp_path, ["task"])
    worker = parent_of(task)
    proc.kill()
    proc.wait(timeout=30)
    deadline = time.monotonic() + 2
    while pid_alive(worker) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not pid_alive(worker)
    # Nothing more is started, and the task, outside any job, lives on.
    assert pid_alive(task)
    time.sleep(0.5)
    assert not (tmp_path / "started").exists()
