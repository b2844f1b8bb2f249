"""An interrupt while the task list is still being read: input that waits (a pipe with no data, a
named pipe with no writer) or never ends (a producer that never stops, /dev/zero) is abandoned,
and the run ends as an interrupted run."""
import os
import re
import signal
import subprocess
import time

import pytest

INTERRUPTED = "\nSIGINT: Interrupted by user, exiting!\n\n"
STAMP = re.compile(r"\[\d{4}:\d\d:\d\d \d\d:\d\d:\d\d\] ")
TOTAL = re.compile(r"Total execution time: \d+\.\d\d seconds \(Tasks completed/failed/skipped: 0/0/(\d+)\)")


def log_texts(path):
    data = path.read_bytes()
    assert data.startswith(b"\xef\xbb\xbf")
    lines = data[3:].decode("utf-8").split("\r\n")[:-1]
    assert all(STAMP.match(line) for line in lines), lines
    return [STAMP.sub("", line, count=1) for line in lines]


def endless_producer(corvane):
    """A pipe that never runs dry: "true" lines (a command on both platforms) as fast as they go."""
    return subprocess.Popen(["yes", "true"], stdout=subprocess.PIPE)


# How the input is given: the options, and what standard input is (a pipe kept open with no data,
# an endless producer, or nothing).
SETUPS = {
    "stdin-pipe-without-data": (["--stdin"], "silent-pipe"),
    "input-fifo-without-writer": (["--input=fifo"], None),
    "stdin-endless-producer": (["--stdin"], "endless"),
    "input-dev-zero": (["--input=/dev/zero"], None),
}


@pytest.mark.parametrize("setup", SETUPS)
@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=["SIGINT", "SIGTERM", "SIGHUP"])
def test_interrupt_during_set_up_ends_an_interrupted_run(linux_only, tmp_path, setup, signal_number):
    corvane = linux_only
    options, stdin_kind = SETUPS[setup]
    os.mkfifo(tmp_path / "fifo")
    feeder = None
    if stdin_kind == "silent-pipe":
        read_end, silent_end = os.pipe()
        stdin = read_end
    elif stdin_kind == "endless":
        feeder = endless_producer(corvane)
        stdin, silent_end = feeder.stdout, None
    else:
        stdin, silent_end = subprocess.DEVNULL, None
    proc = subprocess.Popen([str(corvane.exe), "--logfile=run.log", *options], cwd=tmp_path, stdin=stdin,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=corvane.env())
    try:
        if stdin_kind == "silent-pipe":
            os.close(read_end)
        # Set-up is under way (waiting, or reading without end) when the signal comes.
        time.sleep(1.0)
        assert proc.poll() is None
        proc.send_signal(signal_number)
        _, stderr = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if feeder is not None:
            feeder.kill()
            feeder.wait()
        if silent_end is not None:
            os.close(silent_end)
    text = stderr.decode("utf-8", "surrogateescape")
    assert proc.returncode == 1
    assert INTERRUPTED in text
    texts = log_texts(tmp_path / "run.log")
    queued = int(re.fullmatch(r"Enqueued tasks: (\d+) \(Parallel instances: \d+\)", texts[0]).group(1))
    assert texts[1:-1] == ["INTERRUPTED !!!"]
    # Every queued task is skipped, none started.
    assert int(TOTAL.fullmatch(texts[-1]).group(1)) == queued
    if stdin_kind == "endless":
        assert queued > 0
