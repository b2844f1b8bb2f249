"""Output that cannot go where it should: grouped output that cannot be copied whole is named once,
with the bytes lost and the reason, and fails the run; a redirection file that cannot be made
leaves the task without the program's standard input."""
import re
import subprocess

from helpers import popen, run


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
