"""NUL-separated input (--null): each record is one token that reaches the child as exactly one
argument, byte for byte, run directly or through the shell."""
import re

import pytest

from helpers import install

NAMES = [
    b"with space.txt",
    b"it's",
    b'say "hi"',
    b"new\nline",
    b"tab\there",
    b"-leading",
    b" lead and trail ",
    b"$HOME",
    b";&",
    b"back\\slash",
    b"C:\\my dir\\",
    b"trail\\",
    "caf\u00e9 \U0001F600".encode(),
]
# Bytes that are not UTF-8 name files on Linux only: Windows names are UTF-16 text.
NOT_UTF8 = b"bad\xff\xfe name"


def arguments_seen(stdout):
    """The argv[2] of every probe run, in order (a value may hold line breaks)."""
    stdout = stdout.replace(b"\r\n", b"\n")
    return re.findall(rb"argv\[1\]=argv\nargv\[2\]=(.*?)\n(?=argv\[0\]=|\Z)", stdout, re.S)


def names_for(corvane):
    return NAMES if corvane.windows else NAMES + [NOT_UTF8]


@pytest.mark.parametrize("shell", [False, True], ids=["direct", "shell"])
def test_every_name_reaches_the_child_whole(corvane, tmp_path, shell):
    names = names_for(corvane)
    pattern = "--pattern=" + " ".join(corvane.probe_command("argv")) + " {{0}}"
    args = ["--count=1", "--null", "--stdin", pattern] + (["--shell"] if shell else [])
    result = corvane.run(args, cwd=tmp_path, input=b"\0".join(names) + b"\0")
    if shell and corvane.windows:
        # cmd.exe would act on '"', '&' and a line break even inside quotation marks: those
        # names are refused, one warning each, and the others run.
        refused = {b'say "hi"': '"', b"new\nline": "\\n", b";&": "&"}
        expected = [n for n in names if n not in refused]
        for name, character in refused.items():
            warning = "WARNING: Skipping \"{}\", cmd.exe would interpret its character '{}'!\n\n".format(
                name.decode(), character)
            assert result.text.count(warning) == 1, result.text
    else:
        expected = names
    assert result.returncode == 0, result.text
    assert arguments_seen(result.stdout) == expected


def test_records_from_an_input_file(corvane, tmp_path):
    # Empty records are passed over; the last record needs no NUL; nothing is trimmed; an empty
    # path part is an empty argument.
    (tmp_path / "records").write_bytes(b"a b\0\0 x \0last")
    pattern = "--pattern=" + " ".join(corvane.probe_command("argv")) + " {{0}} {{0:X}}"
    result = corvane.run(["--count=1", "--null", "--input=records", pattern], cwd=tmp_path)
    assert result.returncode == 0, result.text
    stdout = result.stdout.replace(b"\r\n", b"\n")
    assert re.findall(rb"argv\[2\]=(.*)\nargv\[3\]=(.*)\n", stdout) == [(b"a b", b""), (b" x ", b""),
                                                                      (b"last", b"")]


def test_null_in_the_options_file_and_a_whole_record_as_command(corvane, tmp_path):
    program = install(corvane, tmp_path, b"[Corvane]\nnull=1\ncount=1\n")
    probe = str(corvane.probe)
    # The record is one token: a program path with a blank would be run as it stands.
    result = corvane.run(["--stdin", "--trace"], cwd=tmp_path, program=program,
                         input=probe.encode() + b"\0")
    assert result.returncode == 0, result.text
    assert "Enqueue: ``{}\u00b4\u00b4\n".format(probe) in result.text
