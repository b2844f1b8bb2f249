"""Input lines too long to be a command line (over 32,767 characters): never run, not even in
pieces, reported with their input and number and counted as failed tasks, while the rest of the
input runs; read through without being held whole."""
import os
import subprocess

import pytest

from helpers import popen, summary_line

LONGEST = 32767


def plain_lines(corvane):
    """Command lines; the long one is a harmless command padded to the longest length, then a
    command that must never run."""
    head = " ".join(corvane.probe_command("record=head", "argv")) + " "
    long_line = head + "a" * (LONGEST - len(head)) + " ".join(corvane.probe_command("record=injected"))
    return [" ".join(corvane.probe_command("record=before")), long_line,
            " ".join(corvane.probe_command("record=after"))]


def names(corvane):
    """Lines that a pattern makes the name of the file the probe records into."""
    return ["before", "a" * LONGEST + "injected", "after"]


def record_pattern(corvane):
    return "--pattern=" + " ".join(corvane.probe_command("record={{0}}"))


MODES = {
    # name: (options, lines, the input as the error names it, the line's kind, separator)
    "stdin": (lambda c: ["--stdin"], plain_lines, "standard input", "Line", b"\n"),
    "input file": (lambda c: ["--input=commands.txt"], plain_lines, '"commands.txt"', "Line", b"\r\n"),
    "stream": (lambda c: ["--stream", "--stdin"], plain_lines, "standard input", "Line", b"\n"),
    "whole lines": (lambda c: ["--stdin", "--no-split-lines", record_pattern(c)], names, "standard input",
                    "Line", b"\n"),
    "records": (lambda c: ["--null", "--stdin", record_pattern(c)], names, "standard input", "Record", b"\0"),
}


@pytest.mark.parametrize("mode", list(MODES))
def test_a_line_too_long_is_not_run_and_the_rest_is(corvane, tmp_path, mode):
    options, lines, source, kind, separator = MODES[mode]
    data = separator.join(line.encode() for line in lines(corvane)) + separator
    stdin = None
    if "--input=commands.txt" in options(corvane):
        (tmp_path / "commands.txt").write_bytes(data)
    else:
        stdin = data
    result = corvane.run(["--count=1", *options(corvane)], cwd=tmp_path, input=stdin)
    assert result.returncode == 1, result.text
    error = "ERROR: {} 2 of {} is longer than 32767 characters, not run!\n\n".format(kind, source)
    assert result.text.count(error) == 1, result.text
    assert result.text.count("ERROR") == 1, result.text
    assert summary_line(result.text).endswith(" seconds, 1 task(s) failed!")
    assert summary_line(result.text).startswith("Executed 3 task(s) ")
    ran = sorted(p.name for p in tmp_path.iterdir() if p.name in ("before", "after", "head", "injected"))
    assert ran == ["after", "before"]


def test_a_line_of_the_longest_length_runs(corvane, tmp_path):
    head = " ".join(corvane.probe_command("record=longest", "argv")) + " "
    line = head + "a" * (LONGEST - len(head))
    result = corvane.run(["--stdin"], cwd=tmp_path, input=(line + "\r\n").encode())
    assert result.returncode == 0, result.text
    assert (tmp_path / "longest").exists()


def test_a_huge_line_is_read_through_in_little_memory(linux_only, tmp_path):
    # 256 MiB without a line break, then a command: held whole, or cut into 8,192 commands, it
    # would take more memory than the line itself.
    size = 256 * 1024 * 1024
    after = " ".join(linux_only.probe_command("record=after")) + "\n"
    with open(tmp_path / "output", "wb") as output:
        proc = popen(linux_only.direct_command(["--stdin"]), cwd=tmp_path, stdin=subprocess.PIPE, stdout=output,
                     stderr=output, env=linux_only.env())
        chunk = b"a" * (1024 * 1024)
        for _ in range(size // len(chunk)):
            proc.stdin.write(chunk)
        proc.stdin.write(b"\n" + after.encode())
        proc.stdin.close()
        # The usage of the program and of every process of its own that it waited for.
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    assert usage.ru_maxrss < 100 * 1024, usage.ru_maxrss  # kilobytes
    text = (tmp_path / "output").read_bytes().decode()
    assert proc.returncode == 1, text
    assert "ERROR: Line 1 of standard input is longer than 32767 characters, not run!\n\n" in text
    assert (tmp_path / "after").exists()
