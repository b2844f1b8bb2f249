"""Output that cannot go where it should: grouped output that cannot be copied whole is named once,
with the bytes lost and the reason, and fails the run; a redirection file that cannot be made
leaves the task without the program's standard input; output nobody reads cannot hold a run that
is told to end."""
import os
import re
import signal
import subprocess
import time

import pytest

from helpers import bytes_waiting, popen, run


def lost_lines(text):
    return [line for line in text.splitlines() if "bytes of the grouped output of" in line]


def test_a_reader_that_goes_away_is_reported(corvane, tmp_path):
    # The reader is gone before the task ends, so nothing of its output can reach it.
    command = corvane.probe_command("sleep=500", *["out=" + "x" * 999] * 25)
    args = corvane.direct_command(["--group", *command])
    proc = popen(args, cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=corvane.env())
    proc.stdout.close()
    stderr = proc.stderr.read().decode(errors="replace").replace("\r\n", "\n")
    proc.wait(timeout=120)
    assert proc.returncode != 0, stderr
    lines = lost_lines(stderr)
    assert len(lines) == 1, stderr
    # All of it is lost (25,000 bytes, or 25,025 where lines end with CR LF).
    assert re.match(r"ERROR: (250[02][05]) of \1 bytes of the grouped output of ", lines[0]), lines


def test_a_full_disk_is_reported(linux_only, tmp_path):
    command = linux_only.probe_command("out=" + "x" * 100000)
    with open("/dev/full", "wb") as full:
        proc = run(linux_only.direct_command(["--group", *command]), cwd=tmp_path,
                              stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE, env=linux_only.env(),
                              timeout=120)
    stderr = proc.stderr.decode(errors="replace")
    assert proc.returncode == 1, stderr
    assert lost_lines(stderr) == ['ERROR: 100001 of 100001 bytes of the grouped output of "{}" were lost: '
                                  'No space left on device'.format(" ".join(command))], stderr


def test_out_path_keeps_input_null_when_the_file_cannot_be_made(linux_only, tmp_path):
    # The first task takes the output directory away, so the second one's file cannot be made:
    # it writes to the console, and still reads nothing of the program's standard input.
    out_dir = tmp_path / "out"
    remove = ["rm", "-rf", str(out_dir)]
    result = linux_only.run(["--count=1", "--out-path={}".format(out_dir), *remove, ":",
                             *linux_only.probe_command("handles")], cwd=tmp_path, input=b"secret\n")
    assert "Warning: Failed to open redirection file!" in result.text
    assert b"stdin=null" in result.stdout, result.stdout


@pytest.mark.parametrize("stream,group,tag", [("stdout", True, False), ("stderr", False, False),
                                              ("stderr", True, False), ("stdout", True, True),
                                              ("stdout", False, True)])
def test_an_interrupt_ends_the_run_while_its_output_waits_for_a_reader(corvane, tmp_path, background, stream,
                                                                       group, tag):
    """The program's output is a named pipe whose reader reads nothing: once the pipe is full a
    write of the program waits (its copy of a task's output under --group, else its next
    message, or its copy of tagged lines), and an interrupt must still end the run, as interrupted,
    tasks and all."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    writer = os.open(fifo, os.O_WRONLY)
    # 25,000 bytes from each writer: three of them are more than the pipe holds.
    action = "out=" if stream == "stdout" else "err="
    writer_task = " ".join(corvane.probe_command(*[action + "x" * 999] * 25))
    sleeper = " ".join(corvane.probe_command("sleep=60000"))
    # In a file: the program's own command line could not hold them on Windows.
    (tmp_path / "tasks").write_text("\n".join([writer_task] * 3 + [sleeper] * 2) + "\n")
    args = ["--count=2", *(["--group"] if group else []), *(["--tag"] if tag else []), "--input=tasks"]
    proc = background.start(corvane, args, stdout=writer if stream == "stdout" else subprocess.DEVNULL,
                            stderr=writer if stream == "stderr" else subprocess.DEVNULL)
    os.close(writer)
    try:
        deadline = time.monotonic() + 60
        # More than two writers' worth: the third is being written, and the pipe (whose pages a
        # kernel copy leaves part-filled) has no room left.
        while bytes_waiting(reader) <= 50000:
            assert proc.poll() is None, "the run ended before the pipe was full"
            assert time.monotonic() < deadline, "the pipe did not fill"
            time.sleep(0.05)
        time.sleep(0.5)
        # Wine turns SIGINT into the console's Ctrl+C.
        proc.send_signal(signal.SIGINT if corvane.windows else signal.SIGTERM)
        assert proc.wait(timeout=30) == 1
    finally:
        os.close(reader)
