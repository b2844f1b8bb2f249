"""The packages that scripts/package.sh makes: the .deb installs into this machine, its program,
manual page and completion work, and removing it leaves none of its files; the Windows zip unpacks
and its corvane.exe runs a batch under Wine, with the options file beside it."""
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
    installing = run("dpkg", "-i", str(deb))
    assert installing.returncode == 0, installing.stderr
    try:
        listing = run("dpkg", "-L", "corvane").stdout.split("\n")
        yield [pathlib.Path(line) for line in listing if line.startswith("/")]
    finally:
        if run("dpkg", "-s", "corvane").returncode == 0:
            run("dpkg", "-r", "corvane")


def test_deb_installs_works_and_is_removed_without_a_trace(installed_deb, tmp_path):
    files = [str(path) for path in installed_deb if path.is_file()]
    assert {"/usr/bin/corvane", "/usr/share/man/man1/corvane.1", "/usr/share/bash-completion/completions/corvane",
            "/usr/share/doc/corvane/README.md", "/usr/share/doc/corvane/examples/corvane.ini"} <= set(files)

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

    removing = run("dpkg", "-r", "corvane")
    assert removing.returncode == 0, removing.stderr
    left = [path for path in files if os.path.exists(path)]
    left += [str(path) for path in installed_deb if "corvane" in path.name and path.exists()]
    assert left == []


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
