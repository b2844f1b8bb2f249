"""Grouped output (--group), per-task time limits (--task-timeout) and the progress line
(--progress), as a user meets them."""
import re
import subprocess
import time

import pytest

from helpers import ARGS_WARNING, after_banner, batch, install, run, run_on_terminal, wait_for_files


def test_group_prints_each_task_whole_in_the_order_tasks_end(corvane, tmp_path):
    slow = corvane.probe_command("out=a1", "err=ea1", "sleep=3000", "out=a2", "err=ea2")
    quick = corvane.probe_command("out=b1", "err=eb1", "sleep=200", "out=b2", "err=eb2")
    result = corvane.run(["--count=2", "--group", *batch(slow, quick)], cwd=tmp_path)
    assert result.returncode == 0, result.text
    assert result.stdout.replace(b"\r\n", b"\n") == b"b1\nb2\na1\na2\n"
    errors = result.text
    assert errors.count("eb1\neb2\n") == 1 and errors.count("ea1\nea2\n") == 1
    assert errors.index("eb1\neb2\n") < errors.index("ea1\nea2\n")


def test_group_keeps_large_output_byte_for_byte(linux_only, tmp_path):
    # More than any pipe or buffer holds, through the kernel's copy to a file.
    text = "x" * 50000
    command = linux_only.probe_command(*["out=" + text] * 8)
    with open(tmp_path / "out.bin", "wb") as out:
        proc = run(linux_only.direct_command(["--group", "--silent", *batch(command, command)]), cwd=tmp_path,
                   stdout=out, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=linux_only.env())
    assert proc.returncode == 0
    assert (tmp_path / "out.bin").read_bytes() == ((text + "\n") * 16).encode()


@pytest.mark.parametrize("null_stream", ["stdout", "stderr"])
def test_group_keeps_no_file_for_a_stream_sent_to_the_null_device(linux_only, tmp_path, null_stream):
    # The task writes to the null device itself; the other stream is still held and printed
    # whole, task after task.
    slow = linux_only.probe_command("handles", "out=a1", "err=ea1", "sleep=1500", "out=a2", "err=ea2")
    quick = linux_only.probe_command("handles", "out=b1", "err=eb1", "sleep=200", "out=b2", "err=eb2")
    to_null = {"stdout": subprocess.DEVNULL, "stderr": subprocess.PIPE}
    if null_stream == "stderr":
        to_null = {"stdout": subprocess.PIPE, "stderr": subprocess.DEVNULL}
    proc = run(linux_only.direct_command(["--count=2", "--group", "--silent", *batch(slow, quick)]), cwd=tmp_path,
               stdin=subprocess.DEVNULL, env=linux_only.env(), **to_null)
    assert proc.returncode == 0
    if null_stream == "stdout":
        assert proc.stderr == b"eb1\neb2\nea1\nea2\n"
    else:
        report = b"stdin=null\nstdout=file\nstderr=null\n"
        assert proc.stdout == report + b"b1\nb2\n" + report + b"a1\na2\n"


@pytest.mark.parametrize("ini, args, other", [
    (None, ["--group", "--out-path=out"], "--out-path"),
    (b"[Corvane]\ngroup=1\n", ["--discard-output"], "--discard-output"),
], ids=["out-path", "discard-output-with-options-file"])
def test_group_is_refused_with_another_output_choice(corvane, tmp_path, ini, args, other):
    program = install(corvane, tmp_path, ini)
    record = tmp_path / "record.txt"
    result = corvane.run([*args, *corvane.probe_command("record=" + str(record))], cwd=tmp_path, program=program)
    assert result.returncode == corvane.exit_status(666)
    assert after_banner(result) == 'ERROR: Options "{}" and "--group" are mutually exclusive!\n\n'.format(
        other) + ARGS_WARNING
    assert not record.exists()


def test_task_timeout_kills_only_the_late_task(corvane, tmp_path):
    late = corvane.probe_command("sleep=60000")
    quick = corvane.probe_command("sleep=300", "out=quick")
    after = corvane.probe_command("out=after")
    result = corvane.run(["--count=2", "--task-timeout=3000", *batch(late, quick, after)], cwd=tmp_path,
                         timeout=50)
    assert result.returncode == 1, result.text
    line = "\nERROR: Task timeout of 3000 ms encountered, terminating process: {}\n\n".format(" ".join(late))
    assert result.text.count(line) == 1, result.text
    assert result.text.count("ERROR") == 1
    assert result.stdout.replace(b"\r\n", b"\n") == b"quick\nafter\n"
    assert re.search(r"Executed 3 task\(s\) in [0-9.]+ seconds, 1 task\(s\) failed!\n", result.text)


def test_task_timeout_from_the_options_file_with_abort_stops_the_batch(corvane, tmp_path):
    program = install(corvane, tmp_path, b"[Corvane]\ntask-timeout=2000\nabort\ncount=1\n")
    result = corvane.run(batch(corvane.probe_command("sleep=60000"), corvane.probe_command("out=never")),
                         cwd=tmp_path, program=program, timeout=50)
    assert result.returncode == 1, result.text
    assert "ERROR: Task timeout of 2000 ms encountered" in result.text
    assert b"never" not in result.stdout
    assert re.search(r"1 task\(s\) failed, 1 tasks skipped!\n", result.text)


@pytest.mark.parametrize("value", ["", "soon", "2m", "1e3", "-1", "+5", " 5", "4294967295", "4294967297"])
def test_task_timeout_takes_plain_digits_within_its_range(corvane, tmp_path, value):
    # Unlike --timeout, which reads "2m" as 2 and wraps 4294967297 to 1.
    record = tmp_path / "record.txt"
    result = corvane.run(["--task-timeout=" + value, *corvane.probe_command("record=" + str(record))], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(666)
    error = ('ERROR: Argument "{}" of option "--task-timeout" is not a whole number from 0 to 4294967294!\n\n'
             .format(value) if value else 'ERROR: Argument for option "--task-timeout" is missing!\n\n')
    assert after_banner(result) == error + ARGS_WARNING
    assert not record.exists()


def test_progress_line_on_a_terminal_and_nowhere_else(linux_only, tmp_path):
    commands = batch(linux_only.probe_command("sleep=1500"), linux_only.probe_command("exit=0"))
    data, status = run_on_terminal(linux_only, ["--count=1", "--progress", *commands], tmp_path)
    assert status == 0
    # Drawn in place (carriage return, text, erase to the end), redrawn with the clock while a
    # task runs, cleared before each message and for good before the summary.
    assert re.search(rb"\r\[0\.0%\] 0/2 done, 0 failed, 1 running, 00:0[1-9] elapsed, --:-- left\x1b\[K", data)
    assert re.search(rb"\r\[50\.0%\] 1/2 done, 0 failed, 0 running, 00:\d\d elapsed, 00:\d\d left\x1b\[K", data)
    assert b"\r[100.0%] 2/2 done, 0 failed, 0 running" in data
    summary = data.index(b"Executed 2 task(s)")
    assert data.rindex(b"\r\x1b[K") < summary and data.rindex(b" left\x1b[K") < data.rindex(b"\r\x1b[K")
    # The console title goes on as before.
    assert b"\x1b]0;[50.0%] Corvane - 1 task running (1 of 2 completed)\x07" in data
    # --silent wins; without a terminal nothing is drawn.
    silent, status = run_on_terminal(linux_only, ["--progress", "--silent", *commands], tmp_path)
    assert status == 0 and b"done," not in silent
    plain = linux_only.run(["--count=1", *commands], cwd=tmp_path)
    progress = linux_only.run(["--count=1", "--progress", *commands], cwd=tmp_path)
    strip = lambda text: re.sub(r"in [0-9.]+ seconds", "", text)
    assert strip(progress.text) == strip(plain.text)


def test_task_timeout_kills_what_the_task_started(corvane, tmp_path, background):
    # The first task starts a grandchild that sleeps for a minute; once the second task runs,
    # the first has met its limit and its grandchild must be gone with it.
    commands = batch(corvane.probe_command("grandchild=orphan", "sleep=60000"),
                      corvane.probe_command("pid=second", "sleep=20000"))
    background.start(corvane, ["--count=1", "--task-timeout=3000", *commands])
    assert wait_for_files([tmp_path / "orphan", tmp_path / "second"], seconds=40)
    time.sleep(1)

    def sleeping_a_minute(pid):
        try:
            with open("/proc/{}/cmdline".format(pid), "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
            return b"corvane_probe" in arguments[0] and b"sleep=60000" in arguments
        except OSError:
            return False

    assert [pid for pid in background.processes() if sleeping_a_minute(pid)] == []
