"""Linux only: descriptors, a vanishing output directory, and the progress title on a terminal."""
import os
import re
import subprocess
import time

import pytest

from helpers import batch, run_on_terminal, wait_for_files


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


def descriptors(pid):
    """What each descriptor of the process refers to, by number."""
    directory = "/proc/{}/fd".format(pid)
    found = {}
    for name in os.listdir(directory):
        try:
            found[int(name)] = os.readlink(os.path.join(directory, name))
        except FileNotFoundError:
            pass  # closed since the listing
    return found


def test_descriptors_do_not_accumulate_over_a_run(linux_only, tmp_path, background):
    # The descriptors of the process that runs the batch are looked at twice, while it waits for
    # a task that waits in turn for a file: after 10 tasks and after 1,010. A descriptor it
    # opens for a moment (as it starts a task or reaps one) is gone once it waits again, so each
    # look waits for a listing that holds steady; one at a time, so that only the waiting task's
    # pidfd is open then.
    def waiting_task(name):
        # The pid goes in whole: written aside, then renamed.
        return "echo $PPID > {0}.tmp; mv {0}.tmp {0}; while [ ! -e {0}.go ]; do sleep 0.05; done".format(name)

    def settled(pid, expected=None, seconds=60):
        deadline = time.monotonic() + seconds
        seen = [descriptors(pid)]
        while time.monotonic() < deadline:
            time.sleep(0.2)
            seen.append(descriptors(pid))
            if seen[-1] == (seen[-2] if expected is None else expected):
                return seen[-1]
        return seen[-1]

    lines = ["/bin/true {}".format(i) for i in range(10)] + [waiting_task("early")]
    lines += ["/bin/true {}".format(i) for i in range(1000)] + [waiting_task("late")]
    (tmp_path / "tasks.txt").write_text("\n".join(lines) + "\n")
    proc = background.start(linux_only, ["--count=1", "--shell", "--silent", "--input=tasks.txt"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert wait_for_files([tmp_path / "early"], seconds=60)
    worker = int((tmp_path / "early").read_text())
    early = settled(worker)
    (tmp_path / "early.go").touch()
    assert wait_for_files([tmp_path / "late"], seconds=300)
    assert int((tmp_path / "late").read_text()) == worker
    assert settled(worker, expected=early) == early
    (tmp_path / "late.go").touch()
    assert proc.wait(timeout=60) == 0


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
