"""The run sequence as a user sees it: banner, the nothing-to-do exit, colours on a terminal."""
import os
import pty
import select
import subprocess

import pytest

RULE = "=" * 79
BANNER_HEAD = "\n" + RULE + "\nCorvane - Parallel Batch Processor, Version 1.0.4 [Jun  8 2016]\n"
BANNER_TAIL = RULE + " \n\n"
NOTHING_TO_DO = 'Nothing to do. Run with option "--help" for guidance!\n\n'


def banner_and(text):
    return lambda out: out.startswith(BANNER_HEAD) and out.endswith(BANNER_TAIL + text)


def test_no_arguments_prints_banner_then_nothing_to_do(corvane, tmp_path):
    result = corvane.run([], cwd=tmp_path)
    assert result.returncode == corvane.exit_status(666)
    assert result.text.startswith(BANNER_HEAD)
    assert result.text.endswith(BANNER_TAIL + NOTHING_TO_DO)
    assert result.text.count(RULE) == 2
    assert result.stdout == b""


def test_redirected_standard_error_carries_no_escape_sequence(corvane, tmp_path):
    result = corvane.run([], cwd=tmp_path)
    assert b"\x1b" not in result.stderr


def test_line_breaks_follow_the_platform(corvane, tmp_path):
    result = corvane.run([], cwd=tmp_path)
    if corvane.windows:
        assert result.stderr.count(b"\r\n") == result.stderr.count(b"\n")
    else:
        assert b"\r" not in result.stderr


def run_on_terminal(target, args, cwd, env=None):
    """Runs the program with standard error on a pseudo-terminal; answers its output and status."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(target.direct_command(args), cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=slave, env=target.env(env))
    os.close(slave)
    output = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            proc.kill()
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    os.close(master)
    return output, proc.wait(timeout=60)


def test_colours_by_level_on_a_terminal(linux_only, tmp_path):
    output, status = run_on_terminal(linux_only, [], tmp_path)
    assert status == 154
    text = output.decode().replace("\r\n", "\n")
    # The banner in bright white, the warning in yellow, each followed by the default colour.
    assert "\x1b[97m\n" + RULE in text
    assert "\x1b[93m" + NOTHING_TO_DO + "\x1b[39m" in text
    assert text.count("\x1b[97m") == 7 and text.count("\x1b[39m") == 8


@pytest.mark.parametrize("how", ["NO_COLOR", "--no-colors"])
def test_colours_can_be_turned_off(linux_only, tmp_path, how):
    env = {"NO_COLOR": "1"} if how == "NO_COLOR" else None
    args = ["--no-colors"] if how == "--no-colors" else []
    output, _ = run_on_terminal(linux_only, args, tmp_path, env)
    assert b"\x1b[9" not in output
    assert NOTHING_TO_DO.encode() in output.replace(b"\r\n", b"\n")


def test_windows_exit_code_is_666(windows_only, tmp_path):
    result = windows_only.run([], cwd=tmp_path)
    assert result.returncode == 666
