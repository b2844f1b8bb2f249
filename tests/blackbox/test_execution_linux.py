"""Linux only: descriptors, a vanishing output directory, and the progress title on a terminal."""
import os
import re

import pytest

from helpers import batch, run_on_terminal


def test_children_inherit_no_descriptor_of_the_program(linux_only, tmp_path):
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    # ls opens the directory it lists as descriptor 3: anything above it came from us.
    plain = linux_only.run(["--count=1", "ls", "/proc/self/fd"], cwd=tmp_path)
    assert plain.stdout.split() == [b"0", b"1", b"2", b"3"]
    redirected = linux_only.run(["--count=1", "--out-path={}".format(out_dir), "ls", "/proc/self/fd"], cwd=tmp_path)
    [log] = list(out_dir.iterdir())
    assert redirected.returncode == 0
    assert log.read_bytes().split(b"\r\n\r\n", 1)[1].split() == [b"0", b"1", b"2", b"3"]


def test_descriptors_do_not_accumulate_over_a_run(linux_only, tmp_path):
    def descriptors_after(tasks):
        # The last command counts the descriptors of its parent: the program itself.
        lines = ["/bin/true {}".format(i) for i in range(tasks)] + ["ls /proc/$PPID/fd"]
        # One at a time, so that no other child's pidfd is open when the last one looks.
        result = linux_only.run(["--count=1", "--shell", "--silent", "--stdin"], cwd=tmp_path,
                                input="\n".join(lines).encode() + b"\n")
        assert result.returncode == 0
        return sorted(result.stdout.split())

    assert descriptors_after(10) == descriptors_after(1000)


def titles(output):
    return re.findall(r"\x1b\]0;([^\x07]*)\x07", output.decode())


def test_progress_title_follows_the_run(linux_only, tmp_path):
    commands = [linux_only.probe_command("sleep=200") for _ in range(3)]
    output, status = run_on_terminal(linux_only, ["--count=2", *batch(*commands)], tmp_path)
    assert status == 0
    shown = titles(output)
    assert shown[:4] == ["Corvane - Initializing...",
                         "[0.0%] Corvane - 0 tasks running (0 of 3 completed)",
                         "[0.0%] Corvane - 1 task running (0 of 3 completed)",
                         "[0.0%] Corvane - 2 tasks running (0 of 3 completed)"]
    assert "[33.3%] Corvane - 1 task running (1 of 3 completed)" in shown
    assert shown[-1] == "[100.0%] Corvane - 0 tasks running (3 of 3 completed)"


def test_silent_run_leaves_the_title_alone(linux_only, tmp_path):
    output, status = run_on_terminal(linux_only, ["--count=1", "--silent", *linux_only.probe_command()], tmp_path)
    assert status == 0
    assert titles(output) == []


def test_output_directory_that_vanishes_leaves_the_output_on_the_console(linux_only, tmp_path):
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    commands = [["/bin/rm", "-rf", str(out_dir)], linux_only.probe_command("out=after-the-directory")]
    result = linux_only.run(["--count=1", "--out-path={}".format(out_dir), *batch(*commands)], cwd=tmp_path)
    assert result.returncode == 0
    assert "Warning: Failed to open redirection file!\n\n" in result.text
    assert result.stdout == b"after-the-directory\n"


@pytest.mark.parametrize("options, nice", [([], -5), (["--priority=0"], 10), (["--no-boost"], 0)])
def test_the_program_runs_one_step_above_its_children(linux_only, tmp_path, options, nice):
    if nice < 0 and os.geteuid() != 0:
        nice = 0  # refused for lack of privilege, silently
    # The shell is the child: its parent is the program. Field 19 of /proc/PID/stat is the nice value.
    script = "set -- $(cat /proc/$PPID/stat); shift 18; echo $1".split()
    result = linux_only.run(["--count=1", "--shell", *options, *script], cwd=tmp_path)
    assert result.returncode == 0
    assert result.stdout.split() == [str(nice).encode()]
    assert "WARNING" not in result.text
