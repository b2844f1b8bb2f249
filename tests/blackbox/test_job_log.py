"""The job log and resuming: a line for every end of a task, read back by a parser written from
GNU parallel's documented columns; refusals at start; a killed run keeps whole lines; a rerun
with --resume-failed runs exactly what did not succeed."""
import resource
import signal
import subprocess
import time

import pytest

from helpers import HEADER, batch, install, parse_joblog, run, summary_line, wait_for_files

def as_run(tokens):
    """The command line as Corvane assembles it: tokens joined by blanks, a token with white space
    in double quotes."""
    return " ".join('"{}"'.format(t) if any(c.isspace() for c in t) else t for t in tokens)


def test_lines_for_completed_failed_and_not_created_tasks(corvane, tmp_path):
    missing = ['"{}"'.format(tmp_path / "no_such_program"), "x"]
    commands = [corvane.probe_command("exit=0"), corvane.probe_command("sleep=300", "exit=3"), missing]
    before = time.time()
    result = corvane.run(["--count=1", "--joblog=jobs.tsv", *batch(*commands)], cwd=tmp_path)
    after = time.time()
    assert result.returncode == corvane.exit_status(3)
    data = (tmp_path / "jobs.tsv").read_bytes()
    rows = parse_joblog(data)
    # The run time is right-aligned in ten characters, as GNU parallel's "%10.3f" writes it.
    assert [len(line.split(b"\t")[3]) for line in data.splitlines()[1:]] == [10, 10, 10]
    assert [(r["Seq"], r["Host"], r["Send"], r["Receive"], r["Exitval"], r["Signal"], r["Command"]) for r in rows] == [
        (1, ":", 0, 0, 0, 0, as_run(commands[0])),
        (2, ":", 0, 0, 3, 0, as_run(commands[1])),
        (3, ":", 0, 0, -1, 0, as_run(missing)),
    ]
    for row in rows:
        assert before - 1 <= row["Starttime"] <= after + 1
        assert 0 <= row["JobRuntime"] <= after - before + 1
    assert rows[1]["JobRuntime"] >= 0.25
    # The console and the summary are as without the job log.
    assert summary_line(result.text).endswith(", 2 task(s) failed!")


def killed(corvane):
    """Exitval and Signal of a task the program killed that dies of SIGTERM, as GNU parallel logs
    a killed job: -1 and the signal on Linux, -1 and 0 on Windows, which has no signals."""
    return [(-1, 0)] if corvane.windows else [(-1, signal.SIGTERM)]


# A task killed after --task-timeout, by how it answers SIGTERM: -1 and the signal that ended it
# (or SIGTERM, for one that exits in answer to it), so that it never reads as a success.
KILLED_TASKS = {
    "dies of SIGTERM": (["sleep=20000"], (-1, signal.SIGTERM)),
    "ignores SIGTERM": (["ignore-sigint", "sleep=20000"], (-1, signal.SIGKILL)),
    "exits in answer": (["on-term=cleaned", "sleep=20000"], (-1, signal.SIGTERM)),
}


@pytest.mark.parametrize("behaviour", list(KILLED_TASKS))
def test_line_for_a_task_killed_after_its_time_limit_tells_how_it_ended(linux_only, tmp_path, behaviour):
    actions, expected = KILLED_TASKS[behaviour]
    result = linux_only.run(["--task-timeout=500", "--joblog=jobs.tsv", *linux_only.probe_command(*actions)],
                            cwd=tmp_path)
    assert result.returncode == 1, result.text
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    assert [(r["Exitval"], r["Signal"]) for r in rows] == [expected]


@pytest.mark.parametrize("ending", ["time-out", "abort"])
def test_lines_for_tasks_killed_by_time_out_or_abort(corvane, tmp_path, ending):
    if ending == "time-out":
        options = ["--count=1", "--timeout=1000"]
        commands = [corvane.probe_command("sleep=20000"), corvane.probe_command("exit=0")]
        expected = [(1, killed(corvane)), (2, [(0, 0)])]
    else:
        options = ["--count=2", "--abort"]
        commands = [corvane.probe_command("sleep=20000"), corvane.probe_command("sleep=500", "exit=5"),
                    corvane.probe_command("record=skipped")]
        expected = [(2, [(5, 0)]), (1, killed(corvane))]
    result = corvane.run([*options, "--joblog=jobs.tsv", *batch(*commands)], cwd=tmp_path)
    assert result.returncode != 0, result.text
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    assert [r["Seq"] for r in rows] == [seq for seq, _ in expected]
    for row, (_, allowed) in zip(rows, expected):
        assert (row["Exitval"], row["Signal"]) in allowed, row
    # A task that never started has no line, so that a resume runs it.
    assert not (tmp_path / "skipped").exists()


def test_lines_for_tasks_killed_by_an_interrupt(corvane, tmp_path, background):
    commands = [corvane.probe_command("pid=first", "sleep=30000"), corvane.probe_command("exit=0"),
                corvane.probe_command("pid=third", "sleep=30000"), corvane.probe_command("record=skipped")]
    proc = background.start(corvane, ["--count=2", "--joblog=jobs.tsv", *batch(*commands)])
    assert wait_for_files([tmp_path / "first", tmp_path / "third"])
    proc.send_signal(signal.SIGINT)
    proc.communicate(timeout=30)
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    ends = {r["Seq"]: (r["Exitval"], r["Signal"]) for r in rows}
    assert sorted(ends) == [1, 2, 3]
    assert ends[2] == (0, 0)
    assert ends[1] in killed(corvane) and ends[3] in killed(corvane)


def test_commands_with_tabs_and_line_breaks_stay_on_one_line(corvane, tmp_path):
    command = corvane.probe_command("exit=0", "a\tb", "c\nd")
    result = corvane.run(["--joblog=jobs.tsv", *command], cwd=tmp_path)
    assert result.returncode == 0, result.text
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    assert [r["Command"] for r in rows] == [as_run(command).replace("\t", "\\t").replace("\n", "\\n")]


def test_a_killed_run_leaves_only_whole_lines(corvane, tmp_path, background):
    line = " ".join(corvane.probe_command("exit=0")) + "\n"
    (tmp_path / "commands.txt").write_text(line * 2000)
    # The output goes to a file, not a pipe that nobody reads: the program would block in a write.
    with open(tmp_path / "output", "wb") as output:
        proc = background.start(corvane, ["--count=4", "--joblog=jobs.tsv", "--input=commands.txt"], stdout=output,
                                stderr=output)
    log = tmp_path / "jobs.tsv"
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and (not log.exists() or log.read_bytes().count(b"\n") < 100):
        time.sleep(0.01)
    proc.kill()
    proc.wait(timeout=30)
    rows = parse_joblog(log.read_bytes())
    assert 99 <= len(rows) < 2000
    failed = [r for r in rows if r["Exitval"] != 0 or r["Signal"] != 0]
    # A task that could not start shows why in the output.
    output = (tmp_path / "output").read_bytes().decode("utf-8", "replace")
    assert failed == [], [line for line in output.splitlines() if "rror" in line]


def test_resume_reruns_exactly_the_failed_tasks(corvane, tmp_path):
    commands = [corvane.probe_command("record=ran{}".format(i), "exit={}".format(3 if i in (2, 5) else 0))
                for i in range(1, 7)]
    first = corvane.run(["--count=2", "--joblog=jobs.tsv", *batch(*commands)], cwd=tmp_path)
    assert summary_line(first.text).endswith(", 2 task(s) failed!")
    for i in range(1, 7):
        (tmp_path / "ran{}".format(i)).unlink()

    second = corvane.run(["--count=2", "--joblog=jobs.tsv", "--resume-failed", *batch(*commands)], cwd=tmp_path)
    assert sorted(p.name for p in tmp_path.glob("ran*")) == ["ran2", "ran5"]
    assert "Job log: 4 task(s) already completed, not run again.\n\n" in second.text
    assert summary_line(second.text).startswith("Executed 2 task(s) ")
    assert second.returncode == corvane.exit_status(3)
    # The log keeps growing, and the tasks keep their numbers.
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    assert sorted(r["Seq"] for r in rows[6:]) == [2, 5]


def test_options_file_sets_the_job_log_and_the_resume(corvane, tmp_path):
    program = install(corvane, tmp_path, b"[Corvane]\njoblog=from-ini.tsv\nresume-failed\n")
    for _ in range(2):
        result = corvane.run(corvane.probe_command("exit=0"), cwd=tmp_path, program=program)
        assert result.returncode == 0, result.text
    assert "Job log: 1 task(s) already completed, not run again.\n\n" in result.text
    assert len(parse_joblog((tmp_path / "from-ini.tsv").read_bytes())) == 1

    install(corvane, tmp_path, b"[Corvane]\nresume-failed=1\n")
    result = corvane.run(corvane.probe_command("record=ran"), cwd=tmp_path, program=program)
    assert result.returncode == corvane.exit_status(666)
    assert 'ERROR: Option "--resume-failed" requires option "--joblog"!\n\n' in result.text
    assert not (tmp_path / "ran").exists()


@pytest.mark.parametrize("case", ["resume-alone", "not-writable", "bad-line"])
def test_refusals_at_start_run_nothing(corvane, tmp_path, case):
    (tmp_path / "a_directory").mkdir()
    (tmp_path / "bad.tsv").write_bytes(HEADER.encode() + b"1\t:\t1.000\t0.100\t0\t0\t0\t0\tok\nbroken line\n")
    options, error = {
        "resume-alone": (["--resume-failed"], 'ERROR: Option "--resume-failed" requires option "--joblog"!\n\n'),
        "not-writable": (["--joblog=a_directory"],
                         'ERROR: Failed to open job log "a_directory" for writing!\n\n'),
        "bad-line": (["--joblog=bad.tsv", "--resume-failed"],
                     'ERROR: Job log "bad.tsv" cannot be parsed at line 3!\n\n'),
    }[case]
    result = corvane.run([*options, *corvane.probe_command("record=ran")], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(666)
    assert error in result.text
    assert result.text.count("ERROR") == 1
    assert not (tmp_path / "ran").exists()


@pytest.mark.parametrize("cut", ["in the numbers", "in the command"])
def test_record_cut_by_a_killed_run_is_dropped_and_the_resume_goes_on(corvane, tmp_path, cut):
    done, failed = corvane.probe_command("record=done"), corvane.probe_command("record=failed", "exit=0")
    # A kill during the write of the failed task's record left half of it, without its line feed.
    whole = "1\t:\t1781316000.000\t0.100\t0\t0\t0\t0\t{}\n".format(as_run(done))
    half = {"in the numbers": "2\t:\t17813",
            "in the command": "2\t:\t1781316000.000\t0.100\t0\t0\t3\t0\t" + as_run(failed)[:-3]}[cut]
    (tmp_path / "jobs.tsv").write_bytes((HEADER + whole + half).encode())
    result = corvane.run(["--joblog=jobs.tsv", "--resume-failed", *batch(done, failed)], cwd=tmp_path)
    assert result.returncode == 0, result.text
    assert "Job log: 1 task(s) already completed, not run again.\n\n" in result.text
    assert not (tmp_path / "done").exists() and (tmp_path / "failed").exists()
    # The next record starts a line of its own, so a later resume recognises the success.
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    assert [(r["Seq"], r["Exitval"], r["Command"]) for r in rows] == [(1, 0, as_run(done)), (2, 0, as_run(failed))]


def test_a_second_run_on_a_job_log_in_use_is_refused(corvane, tmp_path, background):
    holder = background.start(corvane, ["--joblog=jobs.tsv", *corvane.probe_command("pid=holder", "sleep=60000")])
    assert wait_for_files([tmp_path / "holder"])
    second = corvane.run(["--joblog=jobs.tsv", *corvane.probe_command("record=second")], cwd=tmp_path)
    assert second.returncode == corvane.exit_status(666)
    assert 'ERROR: Job log "jobs.tsv" is in use by another run!\n\n' in second.text
    assert second.text.count("ERROR") == 1
    assert not (tmp_path / "second").exists()

    # Killed outright, the first run leaves no lock behind.
    holder.kill()
    holder.wait(timeout=30)
    deadline = time.monotonic() + 30
    while background.processes() and time.monotonic() < deadline:
        time.sleep(0.05)
    third = corvane.run(["--joblog=jobs.tsv", *corvane.probe_command("record=third")], cwd=tmp_path)
    assert third.returncode == 0, third.text
    assert (tmp_path / "third").exists()
    assert [r["Command"] for r in parse_joblog((tmp_path / "jobs.tsv").read_bytes())] == [
        as_run(corvane.probe_command("record=third"))]


def test_records_that_cannot_be_written_are_reported_once_and_fail_the_run(linux_only, tmp_path):
    # A file size limit stands in for a full disk (Wine does not run under one). With SIGXFSZ
    # ignored, a write beyond the limit fails instead of ending the program.
    limit = 1000

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    tasks = batch(*[linux_only.probe_command("exit=0")] * 30)
    proc = run(linux_only.direct_command(["--count=2", "--joblog=jobs.tsv", *tasks]), cwd=tmp_path,
               stdin=subprocess.DEVNULL, capture_output=True, env=linux_only.env(), ignore=[signal.SIGXFSZ],
               prepare=limit_file_size, timeout=120)
    text = proc.stderr.decode()
    assert proc.returncode == 1, text
    assert text.count("ERROR") == 1, text
    assert 'ERROR: Failed to write to job log "jobs.tsv": File too large\n\n' in text
    # Every task ran; the log holds whole records only, as many as fit.
    assert "Executed 30 task(s)" in summary_line(text)
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    assert 1 <= len(rows) < 30


def test_under_shell_the_log_holds_the_command_and_a_resume_reads_either_form(corvane, tmp_path):
    # Lines are split and joined again: the probe's path has no blank, so it needs no quotes.
    ok, failing, old = ("{} {}".format(corvane.probe, actions)
                        for actions in ("record=ran-ok", "record=ran-failing exit=4", "record=ran-old"))
    (tmp_path / "commands.txt").write_text("\n".join([ok, failing, old]) + "\n")
    result = corvane.run(["--shell", "--count=1", "--joblog=jobs.tsv", "--input=commands.txt"], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(4), result.text
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    assert [r["Command"] for r in rows] == [ok, failing, old]
    # An older version wrote the shell's prefix: such a line still counts as a success.
    prefix = 'cmd.exe /c "' if corvane.windows else '/bin/sh -c "'
    log = (tmp_path / "jobs.tsv").read_text()
    (tmp_path / "jobs.tsv").write_text(log.replace("\t" + old + "\n", "\t" + prefix + old + '"\n'))
    for name in ("ran-ok", "ran-failing", "ran-old"):
        (tmp_path / name).unlink()
    again = corvane.run(["--shell", "--count=1", "--joblog=jobs.tsv", "--resume-failed", "--input=commands.txt"],
                        cwd=tmp_path)
    assert "Job log: 2 task(s) already completed, not run again.\n\n" in again.text
    assert sorted(p.name for p in tmp_path.glob("ran-*")) == ["ran-failing"]
