"""Linux only: the process tree the children leave behind, descriptors, and the progress title on
a terminal."""
import os
import pathlib
import re
import signal
import subprocess
import time

import pytest

from test_execution import batch, pid_alive, wait_for_files
from test_run_sequence import run_on_terminal


def start(target, args, cwd):
    return subprocess.Popen([str(target.exe), *args], cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=target.env())


def read_pid(path):
    return int(pathlib.Path(path).read_text())


def gone_within(pid, seconds=10):
    deadline = time.monotonic() + seconds
    while pid_alive(pid):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


@pytest.mark.parametrize("ending", ["normal", "interrupt", "time-out"])
def test_nothing_a_child_started_outlives_the_program(linux_only, tmp_path, ending):
    # The probe forks twice: its grandchild is an orphan that only the subreaper can reach.
    actions = ["grandchild=orphan"] + (["exit=0"] if ending == "normal" else ["sleep=30000"])
    options = ["--count=1"] + (["--timeout=1000"] if ending == "time-out" else [])
    proc = start(linux_only, [*options, *linux_only.probe_command(*actions)], tmp_path)
    try:
        if ending == "interrupt":
            assert wait_for_files([tmp_path / "orphan"])
            proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=30)
        orphan = read_pid(tmp_path / "orphan")
        assert not pid_alive(orphan)
    finally:
        proc.kill()
        if (tmp_path / "orphan").exists() and pid_alive(read_pid(tmp_path / "orphan")):
            os.kill(read_pid(tmp_path / "orphan"), signal.SIGKILL)


def test_a_killed_program_takes_its_children_along(linux_only, tmp_path):
    proc = start(linux_only, ["--count=2", *batch(linux_only.probe_command("pid=first", "sleep=30000"),
                                                  linux_only.probe_command("pid=second", "sleep=30000"))], tmp_path)
    try:
        assert wait_for_files([tmp_path / "first", tmp_path / "second"])
        proc.kill()
        proc.wait(timeout=10)
        for name in ("first", "second"):
            assert gone_within(read_pid(tmp_path / name))
    finally:
        for name in ("first", "second"):
            if (tmp_path / name).exists() and pid_alive(read_pid(tmp_path / name)):
                os.kill(read_pid(tmp_path / name), signal.SIGKILL)


def test_without_job_control_what_children_start_lives_on(linux_only, tmp_path):
    result = linux_only.run(["--count=1", "--no-jobctrl", *linux_only.probe_command("grandchild=orphan")],
                            cwd=tmp_path)
    orphan = read_pid(tmp_path / "orphan")
    try:
        assert result.returncode == 0
        assert pid_alive(orphan)
    finally:
        os.kill(orphan, signal.SIGKILL)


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
        result = linux_only.run(["--count=2", "--shell", "--silent", "--stdin"], cwd=tmp_path,
                                input="\n".join(lines).encode() + b"\n")
        assert result.returncode == 0
        return sorted(result.stdout.split())

    assert descriptors_after(10) == descriptors_after(3000)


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
