"""An interrupt while the task list is still being read: input that waits (a pipe with no data, a
named pipe with no writer) or never ends (a producer that never stops, /dev/zero) is abandoned,
and the run ends as an interrupted run. A log that nobody reads does not hold a run that is told to
end either."""
import os
import re
import signal
import subprocess
import time

import pytest

from helpers import INTERRUPTED, bytes_waiting
STAMP = re.compile(r"\[\d{4}:\d\d:\d\d \d\d:\d\d:\d\d\] ")
TOTAL = re.compile(r"Total execution time: \d+\.\d\d seconds \(Tasks completed/failed/skipped: 0/0/(\d+)\)")


def log_texts(path):
    data = path.read_bytes()
    assert data.startswith(b"\xef\xbb\xbf")
    lines = data[3:].decode("utf-8").split("\r\n")[:-1]
    assert all(STAMP.match(line) for line in lines), lines
    return [STAMP.sub("", line, count=1) for line in lines]


def interrupt_set_up(background, target, args, stdin_kind, signal_number, settle):
    """Starts the program with standard input a pipe that waits ("silent-pipe"), an endless
    producer ("endless": "true" lines, a command on both platforms, as fast as they go) or
    nothing; signals it once set-up is under way. Answers its exit code and standard error."""
    silent_end = None
    if stdin_kind == "silent-pipe":
        read_end, silent_end = os.pipe()
        stdin = read_end
    elif stdin_kind == "endless":
        stdin = background.popen(["yes", "true"], stdout=subprocess.PIPE).stdout
    else:
        stdin = subprocess.DEVNULL
    try:
        proc = background.start(target, args, stdin=stdin, stdout=subprocess.DEVNULL)
        if silent_end is not None:
            os.close(read_end)
        time.sleep(settle)
        assert proc.poll() is None, "set-up ended before the signal"
        proc.send_signal(signal_number)
        _, stderr = proc.communicate(timeout=30)
    finally:
        if silent_end is not None:
            os.close(silent_end)
    return proc.returncode, stderr.decode("utf-8", "surrogateescape").replace("\r\n", "\n")


def assert_interrupted_run(returncode, text, log, some_queued):
    """The interrupt message and log record, every queued task skipped, exit code 1."""
    assert returncode == 1
    assert INTERRUPTED in text
    texts = log_texts(log)
    queued = int(re.fullmatch(r"Enqueued tasks: (\d+) \(Parallel instances: \d+\)", texts[0]).group(1))
    assert texts[1:-1] == ["INTERRUPTED !!!"]
    assert int(TOTAL.fullmatch(texts[-1]).group(1)) == queued
    if some_queued:
        assert queued > 0


# How the input is given: the options, and what standard input is.
SETUPS = {
    "stdin-pipe-without-data": (["--stdin"], "silent-pipe"),
    "input-fifo-without-writer": (["--input=fifo"], None),
    "stdin-endless-producer": (["--stdin"], "endless"),
    "input-dev-zero": (["--input=/dev/zero"], None),
}


@pytest.mark.parametrize("setup", SETUPS)
@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=["SIGINT", "SIGTERM", "SIGHUP"])
def test_interrupt_during_set_up_ends_an_interrupted_run(linux_only, tmp_path, background, setup, signal_number):
    options, stdin_kind = SETUPS[setup]
    os.mkfifo(tmp_path / "fifo")
    returncode, text = interrupt_set_up(background, linux_only, ["--logfile=run.log", *options], stdin_kind,
                                        signal_number, 1.0)
    assert_interrupted_run(returncode, text, tmp_path / "run.log", stdin_kind == "endless")


@pytest.mark.parametrize("stdin_kind", ["silent-pipe", "endless"])
def test_ctrl_c_during_set_up_ends_an_interrupted_run_on_windows(windows_only, tmp_path, background, stdin_kind):
    # Wine turns SIGINT into the console's Ctrl+C. It starts in well under a second once its
    # prefix exists; set-up then waits for the pipe or reads it without end.
    returncode, text = interrupt_set_up(background, windows_only, ["--logfile=run.log", "--stdin"], stdin_kind,
                                        signal.SIGINT, 3.0)
    assert_interrupted_run(returncode, text, tmp_path / "run.log", stdin_kind == "endless")


def test_a_log_nobody_reads_does_not_hold_an_interrupted_run(linux_only, tmp_path, background):
    """A log that is a named pipe without a reader opens at once; once the pipe is full the run
    waits for a reader, and SIGTERM still ends it as an interrupted run."""
    os.mkfifo(tmp_path / "log")
    few = linux_only.run(["--logfile=log", "true"], cwd=tmp_path, timeout=60)
    assert few.returncode == 0, few.text

    (tmp_path / "tasks.txt").write_text("true\n" * 20000)
    # The test's own read end tells how full the pipe is; it never reads.
    watch = os.open(tmp_path / "log", os.O_RDONLY | os.O_NONBLOCK)
    try:
        with open(tmp_path / "stderr.txt", "wb") as stderr:
            proc = background.start(linux_only, ["--count=2", "--logfile=log", "--input=tasks.txt"],
                                    stdout=subprocess.DEVNULL, stderr=stderr)
        deadline = time.monotonic() + 60
        while bytes_waiting(watch) < 60000:
            assert proc.poll() is None, "the run ended before the log's pipe was full"
            assert time.monotonic() < deadline, "the log's pipe did not fill"
            time.sleep(0.05)
        time.sleep(0.5)
        assert proc.poll() is None
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)
    finally:
        os.close(watch)
    text = (tmp_path / "stderr.txt").read_text("utf-8", "surrogateescape")
    assert proc.returncode == 1
    assert INTERRUPTED in text
    assert "tasks skipped!" in text
