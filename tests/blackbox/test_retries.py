"""Retries (--retries) and each task's number and slot: {{#}} and {{%}} in a pattern, and
CORVANE_TASK and CORVANE_SLOT in its environment."""
import re

import pytest

from helpers import batch, install, parse_joblog, summary_line


def test_a_failed_task_runs_again_at_the_end_of_the_queue(corvane, tmp_path):
    # The first fails once, the third every time; one slot, so the order is the queue's.
    commands = [corvane.probe_command("flaky=1,first"), corvane.probe_command("exit=0"),
                corvane.probe_command("flaky=9,third")]
    result = corvane.run(["--count=1", "--retries=2", "--joblog=jobs.tsv", *batch(*commands)], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(7), result.text
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    # A line per attempt, each with the task's number.
    assert [(r["Seq"], r["Exitval"]) for r in rows] == [(1, 7), (2, 0), (3, 7), (1, 0), (3, 7), (3, 7)]
    assert result.text.count("WARNING: The task runs again later (attempt 2 of 3)!") == 2
    assert result.text.count("WARNING: The task runs again later (attempt 3 of 3)!") == 1
    # The summary counts tasks, not attempts.
    summary = summary_line(result.text)
    assert summary.startswith("Executed 3 task(s) ") and summary.endswith(", 1 task(s) failed!")

    # A resume reads the attempts: only the task whose every attempt failed runs again.
    (tmp_path / "third").unlink()
    again = corvane.run(["--count=1", "--retries=1", "--joblog=jobs.tsv", "--resume-failed",
                         *batch(*commands)], cwd=tmp_path)
    assert "Job log: 2 task(s) already completed, not run again.\n\n" in again.text
    assert [(r["Seq"], r["Exitval"]) for r in parse_joblog((tmp_path / "jobs.tsv").read_bytes())[6:]] == [
        (3, 7), (3, 7)]


def test_a_task_killed_after_its_limit_is_retried_and_abort_waits_for_the_last_attempt(corvane, tmp_path):
    commands = [corvane.probe_command("sleep=20000"), corvane.probe_command("flaky=1,second")]
    result = corvane.run(["--count=2", "--abort", "--retries=1", "--task-timeout=500", "--joblog=jobs.tsv",
                          *batch(*commands)], cwd=tmp_path)
    assert result.returncode == 1, result.text
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    ends = sorted((r["Seq"], r["Exitval"]) for r in rows)
    # The second task's failure did not end the run; the first one's second kill did.
    assert ends == [(1, -1), (1, -1), (2, 0), (2, 7)]
    summary = summary_line(result.text)
    assert summary.startswith("Executed 2 task(s) ") and summary.endswith(", 1 task(s) failed!")


def test_retries_from_the_options_file(corvane, tmp_path):
    program = install(corvane, tmp_path, b"[Corvane]\nretries=1\n")
    result = corvane.run(corvane.probe_command("flaky=1,once"), cwd=tmp_path, program=program)
    assert result.returncode == 0, result.text
    assert (tmp_path / "once").read_bytes() == b"xx"


@pytest.mark.parametrize("value", ["1001", "-1", "2x", "", "1e3"])
def test_retries_takes_plain_digits_up_to_1000(corvane, tmp_path, value):
    result = corvane.run(["--retries=" + value, *corvane.probe_command("flaky=0,ran")], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(666)
    if value:
        assert ('ERROR: Argument "{}" of option "--retries" is not a whole number from 0 to 1000!'.format(value)
                in result.text)
    assert not (tmp_path / "ran").exists()


def test_task_number_and_slot_in_the_pattern_and_the_environment(corvane, tmp_path):
    pattern = '--pattern="{}" out=<{{{{#}}}}/{{{{%}}}}/{{{{0}}}}> env=CORVANE_TASK env=CORVANE_SLOT'.format(
        corvane.probe)
    result = corvane.run(["--count=2", "--group", pattern, *batch(["a"], ["b"], ["c"], ["d"])], cwd=tmp_path)
    assert result.returncode == 0, result.text
    text = result.stdout.decode().replace("\r\n", "\n")
    found = re.findall(r"<(\d+)/(\d+)/(\w)>\nCORVANE_TASK=(\d+)\nCORVANE_SLOT=(\d+)\n", text)
    assert sorted((token, number) for number, _, token, _, _ in found) == [
        ("a", "1"), ("b", "2"), ("c", "3"), ("d", "4")]
    for number, slot, _, task_variable, slot_variable in found:
        assert (task_variable, slot_variable) == (number, slot)
        assert slot in ("1", "2")
    assert {slot for _, slot, _, _, _ in found} == {"1", "2"}

    # Without a pattern the text stays as it is; the variables are there all the same.
    # One at a time, so that the two tasks' lines cannot mix.
    result = corvane.run(["--count=1", *corvane.probe_command("out={{#}}", "env=CORVANE_TASK"), ":",
                          *corvane.probe_command("env=CORVANE_SLOT")], cwd=tmp_path)
    text = result.stdout.decode().replace("\r\n", "\n")
    assert "{{#}}\nCORVANE_TASK=1\n" in text and "CORVANE_SLOT=" in text
