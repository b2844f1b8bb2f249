"""--stream: tasks start while standard input is still being read. A writer that waits for the
first task's file before it writes on shows the order; an input that never ends does not hold a run
that --abort or an interrupt ends; a bad later line is reported when it comes; a resume leaves out
what the job log records as done as the commands come."""
import signal
import subprocess
import time

from helpers import parse_joblog, wait_for_files

INTERRUPTED = "\nSIGINT: Interrupted by user, exiting!\n\n"


def line(corvane, *actions):
    return (" ".join(corvane.probe_command(*actions)) + "\n").encode()


def start_streaming(corvane, args, cwd, background):
    """The program itself (so that a signal reaches it) reading standard input from a pipe the
    test writes to; its standard error goes to a file."""
    with open(cwd / "stderr.txt", "wb") as stderr:
        return background.start(corvane, ["--stream", "--stdin", *args], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=stderr)


def write(proc, data):
    proc.stdin.write(data)
    proc.stdin.flush()


def end_of(proc, cwd, seconds=30):
    """Waits for the program, its input left as it is; answers its exit status, standard error
    and how long it took."""
    started = time.monotonic()
    proc.wait(timeout=seconds)
    took = time.monotonic() - started
    text = (cwd / "stderr.txt").read_bytes().decode("utf-8", "surrogateescape").replace("\r\n", "\n")
    return proc.returncode, text, took


def test_tasks_start_before_the_input_ends(corvane, tmp_path, background):
    proc = start_streaming(corvane, ["--count=2"], tmp_path, background)
    write(proc, line(corvane, "record=first"))
    # Without --stream the first task would wait for the end of the input, which never comes.
    assert wait_for_files([tmp_path / "first"], 60), "the first task did not start while the input was open"
    write(proc, line(corvane, "record=second"))
    assert wait_for_files([tmp_path / "second"], 60)
    proc.stdin.close()
    code, text, _ = end_of(proc, tmp_path)
    assert code == 0, text
    assert "Executed 2 task(s)" in text and "All tasks completed successfully." in text


def test_abort_ends_a_run_whose_input_stays_open(corvane, tmp_path, background):
    proc = start_streaming(corvane, ["--count=2", "--abort"], tmp_path, background)
    write(proc, line(corvane, "record=first", "sleep=300", "exit=3"))
    assert wait_for_files([tmp_path / "first"], 60)
    # The input is never closed: the run must not wait for its end once --abort ends it.
    code, text, took = end_of(proc, tmp_path)
    assert code == 3, text
    assert "ERROR: The command has failed! (ExitCode: 3)" in text
    assert took < 20


def test_interrupt_ends_a_run_whose_input_stays_open(corvane, tmp_path, background):
    proc = start_streaming(corvane, ["--count=2"], tmp_path, background)
    write(proc, line(corvane, "pid=first", "sleep=30000"))
    assert wait_for_files([tmp_path / "first"], 60)
    proc.send_signal(signal.SIGINT)
    code, text, took = end_of(proc, tmp_path)
    assert code == 1, text
    assert INTERRUPTED in text
    assert "Executed 1 task(s)" in text
    assert took < 20


def test_a_bad_later_line_is_reported_when_it_comes(corvane, tmp_path, background):
    proc = start_streaming(corvane, ["--count=2"], tmp_path, background)
    write(proc, line(corvane, "record=first"))
    assert wait_for_files([tmp_path / "first"], 60)
    write(proc, b"bad\0line\n")
    write(proc, line(corvane, "record=last"))
    proc.stdin.close()
    code, text, _ = end_of(proc, tmp_path)
    # As without --stream: the line is left out with a warning, the run goes on.
    assert code == 0, text
    warning = 'WARNING: Ignoring line "bad\\0line", which holds a NUL character!\n\n'
    assert warning in text
    assert text.index("record=first") < text.index(warning) < text.index("record=last")
    assert (tmp_path / "last").exists()


def test_a_resume_leaves_out_done_tasks_as_they_come(corvane, tmp_path, background):
    commands = [line(corvane, "record=a"), line(corvane, "record=b", "exit=1"), line(corvane, "record=c")]
    first = corvane.run(["--count=1", "--joblog=jobs.tsv", "--stdin"], cwd=tmp_path, input=b"".join(commands))
    assert first.returncode == 1, first.text
    for name in "abc":
        (tmp_path / name).unlink()

    proc = start_streaming(corvane, ["--count=1", "--joblog=jobs.tsv", "--resume-failed"], tmp_path, background)
    # a is done: the failed b is the first task this run starts, while c and d are still to come.
    write(proc, commands[0] + commands[1])
    assert wait_for_files([tmp_path / "b"], 60)
    write(proc, commands[2] + line(corvane, "record=d"))
    proc.stdin.close()
    code, text, _ = end_of(proc, tmp_path)
    assert code == 1, text
    assert "Job log: 2 task(s) already completed, not run again.\n\n" in text
    assert "Executed 2 task(s)" in text
    assert not (tmp_path / "a").exists() and not (tmp_path / "c").exists() and (tmp_path / "d").exists()
    # The numbers are the places in the queue, the left-out tasks included.
    rows = parse_joblog((tmp_path / "jobs.tsv").read_bytes())
    assert [row["Seq"] for row in rows] == [1, 2, 3, 2, 4]
