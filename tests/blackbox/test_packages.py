"""The packages that scripts/package.sh makes: the .deb installs into this machine, its program,
manual page and completion work, its options file is /etc/corvane.ini, kept on removal and gone
when purged; the Windows zip unpacks and its corvane.exe runs a batch under Wine, with the options
file beside it."""
import os
import pathlib
import zipfile

import pytest

import helpers
from helpers import ROOT

PACKAGES = ROOT / "build" / "package"


def package(pattern):
    found = sorted(PACKAGES.glob(pattern))
    if not found:
        message = "no {} in {}: scripts/package.sh makes it".format(pattern, PACKAGES)
        # CI runs scripts/package.sh before the tests: there a missing package is a failure.
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message)
    return found[-1]


def run(*command, **kwargs):
    return helpers.run(command, capture_output=True, text=True, **kwargs)


@pytest.fixture
def installed_deb():
    """Installs the .deb with dpkg; yields the paths it installed; removes it if a test has not."""
    deb = package("corvane_*_amd64.deb")
    if os.geteuid() != 0:
        pytest.skip("installing a package needs root")
    if run("dpkg", "-s", "corvane").returncode == 0:
        pytest.skip("a corvane package is installed already; the test leaves it alone")
    if os.path.exists("/etc/corvane.ini"):
        pytest.skip("/etc/corvane.ini exists already; the test leaves it alone")
    installing = run("dpkg", "-i", str(deb))
    assert installing.returncode == 0, installing.stderr
    try:
        listing = run("dpkg", "-L", "corvane").stdout.split("\n")
        yield [pathlib.Path(line) for line in listing if line.startswith("/")]
    finally:
        # Also after a removal, which keeps the options file.
        if run("dpkg", "-s", "corvane").returncode == 0:
            run("dpkg", "--purge", "corvane")


def test_deb_installs_works_and_is_purged_without_a_trace(installed_deb, tmp_path):
    files = [str(path) for path in installed_deb if path.is_file()]
    assert {"/usr/bin/corvane", "/usr/share/man/man1/corvane.1", "/usr/share/bash-completion/completions/corvane",
            "/usr/share/doc/corvane/README.md", "/etc/corvane.ini"} <= set(files)
    assert not os.path.exists("/usr/bin/corvane.ini")
    conffiles = run("dpkg-query", "-W", "-f=${Conffiles}", "corvane").stdout
    assert [line.split()[0] for line in conffiles.strip().splitlines()] == ["/etc/corvane.ini"]
    # As shipped it changes nothing: every option line is a comment.
    settings = [line for line in pathlib.Path("/etc/corvane.ini").read_text().splitlines()
                if line.strip() and line[0] not in ";#"]
    assert settings == ["[Corvane]"]

    helped = run("corvane", "--help", cwd=tmp_path)
    assert helped.returncode == 0 and "Synopsis:" in helped.stderr

    manual = run("man", "corvane", env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
    assert manual.returncode == 0, manual.stderr
    assert "corvane - run a list of command lines in parallel" in manual.stdout
    assert "EXIT STATUS" in manual.stdout

    # Without a file, the completion test loads what bash-completion finds for the command.
    completion = run("bash", str(ROOT / "tests" / "completion" / "completion_test.sh"), cwd=tmp_path)
    assert completion.returncode == 0, completion.stdout + completion.stderr

    batch = run("corvane", "--silent", "sh", "-c", "exit 3", ":", "true", cwd=tmp_path)
    assert batch.returncode == 3
    # A user without a file of their own gets the system's.
    user = dict(os.environ, XDG_CONFIG_HOME=str(tmp_path / "config"))
    traced = run("corvane", "--trace", "true", cwd=tmp_path, env=user)
    assert traced.returncode == 0 and "Options file: ``/etc/corvane.ini\u00b4\u00b4\n" in traced.stderr

    def left():
        paths = [path for path in files if os.path.exists(path)]
        return sorted(set(paths + [str(path) for path in installed_deb if "corvane" in path.name and path.exists()]))

    removing = run("dpkg", "-r", "corvane")
    assert removing.returncode == 0, removing.stderr
    assert left() == ["/etc/corvane.ini"]
    purging = run("dpkg", "--purge", "corvane")
    assert purging.returncode == 0, purging.stderr
    assert left() == []


def test_windows_zip_unpacks_and_runs_a_batch_under_wine(corvane, tmp_path):
    if not corvane.windows:
        pytest.skip("the zip holds the Windows program")
    archive = package("corvane-*-win64.zip")
    with zipfile.ZipFile(archive) as opened:
        names = sorted(name.split("/", 1)[1] for name in opened.namelist())
        opened.extractall(tmp_path)
    assert names == ["Corvane.ini", "LICENSE", "README.md", "corvane.exe"]
    folder = tmp_path / archive.name[: -len(".zip")]
    program = folder / "corvane.exe"

    # As shipped, the options file changes nothing; with its count line in force, the program reads it.
    batch = [*corvane.probe_command("exit=3"), ":", *corvane.probe_command("exit=0")]
    result = corvane.run(["--trace", "--count=2", *batch], cwd=tmp_path, program=program)
    assert result.returncode == 3, result.text
    assert "Executed 2 task(s)" in result.text and "Maximum parallel instances: 2" in result.text
    options = folder / "Corvane.ini"
    options.write_text(options.read_text().replace(";count=4", "count=4"))
    result = corvane.run(["--trace", *batch], cwd=tmp_path, program=program)
    assert result.returncode == 3 and "Maximum parallel instances: 4" in result.text
