"""Running the batch: concurrency, order, exit codes, failures to start, time limits, aborts,
interrupts, where the children's output goes, and how they are started."""
import os
import re
import signal
import subprocess
import time

import pytest

from helpers import (INTERRUPTED, batch, eventually, log_records, most_at_once, read_records, summary_line,
                     wait_for_files)


@pytest.mark.parametrize("count", [1, 3])
def test_children_run_at_most_count_at_once_and_in_queue_order(corvane, tmp_path, count):
    tasks = 6
    commands = [corvane.probe_command("record=all", "record=task{}".format(i), "sleep=300") for i in range(tasks)]
    result = corvane.run(["--count={}".format(count), *batch(*commands)], cwd=tmp_path)
    assert result.returncode == 0, result.text
    assert "Executed 6 task(s)" in result.text
    peak = most_at_once(read_records(tmp_path / "all"))
    assert peak <= count
    if count > 1:
        assert peak >= 2, "the children never ran side by side"
    else:
        spans = [read_records(tmp_path / "task{}".format(i))[0] for i in range(tasks)]
        for earlier, later in zip(spans, spans[1:]):
            assert earlier[1] <= later[0]
        assert [start for start, _ in spans] == sorted(start for start, _ in spans)


def test_sixty_three_children_run_at_once(corvane, tmp_path):
    # Wine takes about 1.5 s to start 63 processes: each sleeps long enough to meet the last.
    commands = [corvane.probe_command("record=all", "sleep=8000") for _ in range(63)]
    result = corvane.run(["--count=63", "--silent", *batch(*commands)], cwd=tmp_path)
    assert result.returncode == 0
    assert most_at_once(read_records(tmp_path / "all")) == 63


@pytest.mark.parametrize("codes, ignore, expected, summary", [
    ([3, 0, 2], False, 3, "3 task(s) in {} seconds, 2 task(s) failed!"),
    ([3, 0, 2], True, 3, "3 task(s) in {} seconds. All tasks completed successfully."),
    ([1, 200, 2], False, 200, "3 task(s) in {} seconds, 3 task(s) failed!"),
])
def test_exit_code_is_the_largest_of_the_children(corvane, tmp_path, codes, ignore, expected, summary):
    commands = [corvane.probe_command("exit={}".format(code)) for code in codes]
    options = ["--count=1"] + (["--ignore-exitcode"] if ignore else [])
    result = corvane.run([*options, *batch(*commands)], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(expected)
    assert re.fullmatch("Executed " + re.escape(summary).replace(r"\{\}", r"\d+\.\d\d"), summary_line(result.text))
    failures = re.findall(r"\nERROR: The command has failed! \(ExitCode: (\d+)\)\n\n", result.text)
    assert failures == ([] if ignore else [str(code) for code in codes if code])


def test_exit_codes_compare_as_unsigned_numbers(windows_only, tmp_path):
    commands = [windows_only.probe_command("exit={}".format(code)) for code in (1, 0xC0000005, 2)]
    result = windows_only.run(["--count=1", *batch(*commands)], cwd=tmp_path)
    assert result.returncode == 0xC0000005
    assert "(ExitCode: 3221225477)" in result.text


def unstartable_programs(tmp_path):
    directory = tmp_path / "a_directory"
    directory.mkdir()
    plain = tmp_path / "not_a_program.txt"
    plain.write_text("just text\n")
    return {"missing": str(tmp_path / "no_such_program"), "directory": str(directory), "plain file": str(plain)}


@pytest.mark.parametrize("kind", ["missing", "directory", "plain file"])
def test_a_program_that_cannot_start_fails_and_the_batch_goes_on(corvane, tmp_path, kind):
    program = unstartable_programs(tmp_path)[kind]
    failing = '"{}" x'.format(program)
    commands = [corvane.probe_command("exit=0"), ['"{}"'.format(program), "x"], corvane.probe_command("record=after")]
    result = corvane.run(["--count=1", "--trace", *batch(*commands)], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(1)
    match = re.search(r"CreateProcessW\(\) failed with Win32 error code: 0x([0-9A-F]+)\.\n\n\n"
                      r"Process creation has failed: (\S[^\n]*\S)\n\n"
                      r"ERROR: Process ``(.*)\u00b4\u00b4could not be created!\n\n", result.text)
    assert match, result.text
    assert int(match.group(1), 16) != 0
    assert match.group(3) == failing
    assert (tmp_path / "after").exists()
    assert summary_line(result.text).endswith(", 1 task(s) failed!")


def test_a_forty_thousand_character_command_line(corvane, tmp_path):
    if corvane.windows:
        # Input lines end at 32,767 characters, and Wine cuts a longer command line instead of
        # refusing it as Windows does.
        pytest.skip("no way to hand Wine a 40,000-character command that it would refuse")
    argument = "x" * 40000
    commands = [corvane.probe_command("argv", argument), corvane.probe_command("record=after")]
    result = corvane.run(["--count=1", *batch(*commands)], cwd=tmp_path)
    assert result.returncode == 0
    assert "argv[2]={}\n".format(argument).encode() in result.stdout
    assert (tmp_path / "after").exists()


def test_time_limit_kills_the_children_of_the_wait_and_the_batch_goes_on(corvane, tmp_path):
    commands = [corvane.probe_command("pid=slow", "sleep=20000"),
                corvane.probe_command("ignore-sigint", "sleep=20000"),
                corvane.probe_command("record=after")]
    started = time.monotonic()
    result = corvane.run(["--count=2", "--timeout=1000", *batch(*commands)], cwd=tmp_path)
    assert time.monotonic() - started < 15
    assert result.returncode == corvane.exit_status(1)
    assert result.text.count("\nERROR: Timeout encountered, terminating running process!\n\n") == 1
    assert (tmp_path / "after").exists()
    assert summary_line(result.text).endswith(", 2 task(s) failed!")


@pytest.mark.parametrize("failure", ["exit", "missing"])
def test_abort_stops_at_the_first_failure_and_counts_the_skipped(corvane, tmp_path, failure):
    failing = corvane.probe_command("exit=4") if failure == "exit" else ['"{}"'.format(tmp_path / "missing")]
    commands = [corvane.probe_command("exit=0"), failing,
                corvane.probe_command("record=skipped"), corvane.probe_command("record=skipped")]
    result = corvane.run(["--count=1", "--abort", *batch(*commands)], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(4 if failure == "exit" else 1)
    assert re.fullmatch(r"Executed 4 task\(s\) in \d+\.\d\d seconds, 1 task\(s\) failed, 2 tasks skipped!",
                        summary_line(result.text))
    assert not (tmp_path / "skipped").exists()


def test_abort_after_a_time_out_kills_and_skips(corvane, tmp_path):
    commands = [corvane.probe_command("sleep=20000"), corvane.probe_command("record=skipped")]
    result = corvane.run(["--count=1", "--abort", "--timeout=500", *batch(*commands)], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(1)
    assert "Timeout encountered" in result.text
    assert summary_line(result.text).endswith(", 1 task(s) failed, 1 tasks skipped!")
    assert not (tmp_path / "skipped").exists()


def test_interrupt_kills_the_children_and_skips_the_rest(corvane, tmp_path, background):
    commands = [corvane.probe_command("pid=first", "sleep=30000"),
                corvane.probe_command("ignore-sigint", "pid=second", "sleep=30000"),
                corvane.probe_command("record=skipped")]
    proc = background.start(corvane, ["--count=2", "--logfile=run.log", *batch(*commands)])
    assert wait_for_files([tmp_path / "first", tmp_path / "second"])
    started = time.monotonic()
    proc.send_signal(signal.SIGINT)
    _, stderr = proc.communicate(timeout=30)
    assert time.monotonic() - started < 15
    text = stderr.decode().replace("\r\n", "\n")
    assert proc.returncode == 1
    assert INTERRUPTED in text
    assert summary_line(text).endswith(", 2 task(s) failed, 1 tasks skipped!")
    assert not (tmp_path / "skipped").exists()
    assert log_records(tmp_path / "run.log")[-2] == "INTERRUPTED !!!"
    assert background.processes() == []


def test_output_goes_to_the_console_the_null_device_or_a_file(corvane, tmp_path):
    command = corvane.probe_command("handles", "out=to-stdout", "err=to-stderr")
    console = corvane.run(["--count=1", *command], cwd=tmp_path)
    # The announcement names the text too: only a line of its own is the child's.
    assert b"to-stdout" in console.stdout and "\nto-stderr\n" in console.text

    discarded = corvane.run(["--count=1", "--discard-output", *command], cwd=tmp_path)
    assert discarded.returncode == 0
    assert b"to-stdout" not in discarded.stdout and "\nto-stderr\n" not in discarded.text

    out_dir = tmp_path / "out"
    out_dir.mkdir()
    redirected = corvane.run(["--count=1", "--out-path={}".format(out_dir), *command], cwd=tmp_path)
    assert redirected.returncode == 0
    assert b"to-stdout" not in redirected.stdout
    [log] = list(out_dir.iterdir())
    body = log.read_bytes().split(b"\r\n\r\n", 1)[1].replace(b"\r\n", b"\n")
    # A redirected child has no standard input.
    no_input = b"stdin=none" if corvane.windows else b"stdin=null"
    assert body == no_input + b"\nstdout=file\nstderr=file\nto-stdout\nto-stderr\n"


def test_shell_runs_the_wrapped_command_line(corvane, tmp_path):
    probe = corvane.probe_command()[0]
    tokens = [probe, "out=one", "&&", probe, "exit=7"]
    result = corvane.run(["--count=1", "--shell", *tokens], cwd=tmp_path)
    shell = 'cmd.exe /c "' if corvane.windows else '/bin/sh -c "'
    assert result.returncode == corvane.exit_status(7)
    assert "\n{}{}\"\n\n".format(shell, " ".join(tokens)) in result.text
    assert result.stdout.replace(b"\r\n", b"\n") == b"one\n"


def test_detached_children_are_off_the_console(corvane, tmp_path):
    command = corvane.probe_command("out=visible", "record=ran", "exit=5")
    result = corvane.run(["--count=1", "--detached", *command], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(5)
    assert (tmp_path / "ran").exists()
    assert b"visible" not in result.stdout


@pytest.mark.parametrize("priority", [0, 2, 4])
def test_children_run_at_the_chosen_priority(corvane, tmp_path, priority):
    if corvane.windows:
        pytest.skip("Wine does not apply the priority class given at process creation")
    if priority > 2 and os.geteuid() != 0:
        pytest.skip("raising a priority needs privilege on Linux")
    result = corvane.run(["--count=1", "--priority={}".format(priority), *corvane.probe_command("priority")],
                         cwd=tmp_path)
    assert result.returncode == 0
    expected = {0: "nice=19", 2: "nice=0", 4: "nice=-10"}[priority]
    assert result.stdout.decode().split() == [expected]


def test_children_that_close_their_standard_handles_are_collected(corvane, tmp_path):
    commands = [corvane.probe_command("close-std", "sleep=100", "exit=0"), corvane.probe_command("exit=0")]
    result = corvane.run(["--count=2", *batch(*commands)], cwd=tmp_path)
    assert result.returncode == 0
    assert "All tasks completed successfully." in result.text


def test_log_records_every_start_end_and_failure(corvane, tmp_path):
    missing = '"{}"'.format(tmp_path / "missing")
    commands = [corvane.probe_command("exit=3"), [missing, "x"], corvane.probe_command("pid=last", "exit=0")]
    result = corvane.run(["--count=1", "--trace", "--logfile=run.log", *batch(*commands)], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(3)
    pids = [int(pid, 16) for pid in re.findall(r"Process 0x([0-9A-F]+) has been started\.", result.text)]
    assert len(pids) == 2
    records = log_records(tmp_path / "run.log")
    first, last = (" ".join(command) for command in (commands[0], commands[2]))
    assert records[1:-1] == [
        "Starting process: " + first,
        "Process started: 0x{:X}".format(pids[0]),
        "Process terminated: 0x{:X} (Exit code: 0x3).".format(pids[0]),
        "Starting process: {} x".format(missing),
        "Process creation failed! (Error  0x2)",
        "Starting process: " + last,
        "Process started: 0x{:X}".format(pids[1]),
        "Process terminated: 0x{:X} (Exit code: 0x0).".format(pids[1]),
    ]
    assert records[0] == "Enqueued tasks: 3 (Parallel instances: 1)"
    assert records[-1].startswith("Total execution time: ") and records[-1].endswith("(Tasks completed/failed/skipped: 1/2/0)")


@pytest.mark.parametrize("ending", ["normal", "interrupt", "time-out"])
def test_nothing_a_child_started_outlives_the_program(corvane, tmp_path, background, ending):
    # The probe starts a grandchild that sleeps for a minute; on Linux it forks twice, so the
    # grandchild is an orphan that only the subreaper can reach.
    actions = ["grandchild=orphan"] + (["exit=0"] if ending == "normal" else ["sleep=30000"])
    options = ["--count=1"] + (["--timeout=1500"] if ending == "time-out" else [])
    proc = background.start(corvane, [*options, *corvane.probe_command(*actions)])
    assert wait_for_files([tmp_path / "orphan"])
    if ending == "interrupt":
        proc.send_signal(signal.SIGINT)
    proc.communicate(timeout=60)
    assert background.processes() == []


def test_a_killed_program_takes_its_children_along(corvane, tmp_path, background):
    commands = [corvane.probe_command("pid=first", "sleep=30000"), corvane.probe_command("pid=second", "sleep=30000")]
    proc = background.start(corvane, ["--count=2", *batch(*commands)])
    assert wait_for_files([tmp_path / "first", tmp_path / "second"])
    proc.kill()
    proc.wait(timeout=30)
    assert eventually(lambda: not background.processes(), 20), background.processes()


def test_without_job_control_what_children_start_lives_on(corvane, background):
    # Not captured: under Wine a process that lives on keeps the pipes of its session open.
    proc = background.start(corvane, ["--count=1", "--no-jobctrl", *corvane.probe_command("grandchild=orphan")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.wait(timeout=60)
    assert proc.returncode == 0
    assert len(background.processes()) >= 1
