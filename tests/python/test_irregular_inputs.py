"""A file that is not a regular file in place of an input of a command (a
result file, the columns table, the metadata, a satellite file, the model
table): a FIFO, /dev/zero,
/dev/urandom, a folder, a socket.  Each is refused before it is read, in one line naming it, status 2,
the folder as it was: none hangs, none is read without end.  The real
command as a station runs it, every case at once."""

import concurrent.futures
import os
import socket
import stat
import subprocess
import sys
import time

import pytest

import result_writer as rw
from conftest import SCRIPT, make_values
from no2avk.layout import KERNEL_FILE, PROFILE_FILE
from no2avk.metadata import example
from no2avk.parameters import PARAMETER_FILE

YEARS, DAYS = [2013, 2013, 2013], [15.5, 15.6, 100.75]
COLUMNS = "year day column random systematic\n" + "".join(
    f"{y} {d:.5f} 3e15 1e14 2e14\n" for y, d in zip(YEARS, DAYS))
# A bound on what a case may hold, so that a reader taking /dev/zero in
# whole fails at once instead of filling the machine's memory.
MEMORY = 4 << 30


def _socket(path):
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(os.fspath(path))


# How to make each kind of irregular file at a path; a device is named as it is where
# the command line names the input, and linked to where the name is fixed
# (a result file).
DEVICES = {"dev_zero": "/dev/zero", "dev_urandom": "/dev/urandom"}
IRREGULAR = {"fifo": os.mkfifo, "directory": os.mkdir, "socket": _socket,
           **{kind: lambda path, device=device: os.symlink(device, path)
              for kind, device in DEVICES.items()}}

# Each command on a station folder, and the inputs it reads there.
COMMANDS = {
    "netcdf": (lambda d: ["netcdf", d, "-o", d / "out.nc"], (KERNEL_FILE, PROFILE_FILE)),
    "harp": (lambda d: ["harp", d, "-o", d / "out.nc"], (KERNEL_FILE, PROFILE_FILE)),
    "harp --columns": (lambda d: ["harp", d, "-o", d / "out.nc", "--columns", d / "columns.txt"],
                       ("columns.txt", KERNEL_FILE)),
    "plot": (lambda d: ["plot", d, "-o", d / "out.png"], (KERNEL_FILE, PROFILE_FILE)),
    "geoms": (lambda d: ["geoms", d, "--columns", d / "columns.txt", "--metadata",
                         d / "meta.toml", "-o", d / "out.h5"],
              ("columns.txt", "meta.toml", KERNEL_FILE, PROFILE_FILE)),
    "compare": (lambda d: ["compare", d, "--columns", d / "columns.txt", "--sza-range", "0",
                           "180", "--diurnal", d / "model.txt", d / "sat.nc", "-o", d / "out.nc"],
                ("sat.nc", "model.txt")),
}
# The parameter file beside the results: read by every command, through the
# same reader whichever it is.
CASES = [pytest.param(command, name, kind, id=f"{command}-{name}-{kind}")
         for command, (_, names) in COMMANDS.items() for name in names for kind in IRREGULAR]
CASES += [pytest.param("netcdf", PARAMETER_FILE, kind, id=f"netcdf-{PARAMETER_FILE}-{kind}")
          for kind in IRREGULAR]


def station(folder):
    folder.mkdir()
    kernels, profiles = make_values(len(YEARS), 1)
    rw.write_pair(folder, YEARS, DAYS, kernels, profiles)
    (folder / "columns.txt").write_text(COLUMNS)
    (folder / "meta.toml").write_text(example())
    # Never read: each case is refused before the satellite's pixels are.
    (folder / "sat.nc").write_text("a satellite product\n")
    (folder / "model.txt").write_text("year day column\n2013 15.0 3e15\n2013 15.5 3.1e15\n")
    return folder


def snapshot(folder):
    """What the folder holds, without opening anything but regular files."""
    held = {}
    for name in sorted(os.listdir(folder)):
        path = folder / name
        mode = os.lstat(path).st_mode
        held[name] = (stat.S_IFMT(mode), os.readlink(path) if stat.S_ISLNK(mode) else
                      path.read_bytes() if stat.S_ISREG(mode) else None)
    return held


def run(args, timeout):
    """Status, stderr and seconds of the command, or None for the status
    when it ran past ``timeout`` and was killed."""
    start = time.monotonic()
    try:
        done = subprocess.run(["prlimit", f"--as={MEMORY}", sys.executable, SCRIPT,
                               *map(str, args)], capture_output=True, text=True,
                              timeout=timeout, env={**os.environ, "MPLBACKEND": "Agg"})
    except subprocess.TimeoutExpired as e:
        err = e.stderr or b""
        return None, err if isinstance(err, str) else err.decode(errors="replace"), \
            time.monotonic() - start
    return done.returncode, done.stderr, time.monotonic() - start


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    """Each case run, all at once: (path named, folder before, after, status, stderr)."""
    root = tmp_path_factory.mktemp("irregular")
    workers = min(16, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        # What refusing a missing input takes under the same load is the
        # time a command needs to start. An irregular file read, not refused,
        # never ends (a FIFO) or runs into the memory cap (/dev/zero,
        # /dev/urandom); twice the start and 5 s tell those apart from a
        # busy machine's slow start, which a tighter bound would take for
        # one.
        controls = []
        for i in range(workers):
            command = list(COMMANDS)[i % len(COMMANDS)]
            folder = station(root / f"m{i}")
            (folder / COMMANDS[command][1][0]).unlink()
            controls.append(pool.submit(run, COMMANDS[command][0](folder), 60))
        started = max(seconds for _, _, seconds in (c.result() for c in controls))
        jobs = {}
        for i, case in enumerate(CASES):
            command, name, kind = case.values
            folder = station(root / f"c{i}")
            args = COMMANDS[command][0](folder)
            named = folder / name
            named.unlink()
            if kind in DEVICES and named in args:
                args[args.index(named)] = named = DEVICES[kind]
            else:
                IRREGULAR[kind](named)
            jobs[case.id] = (named, folder, snapshot(folder),
                             pool.submit(run, args, 2 * started + 5.0))
        return {key: (named, folder, before, *job.result())
                for key, (named, folder, before, job) in jobs.items()}


@pytest.mark.parametrize("command, name, kind", CASES)
def test_an_irregular_file_as_an_input_is_refused_at_once_in_one_line(outcomes, command, name,
                                                                       kind):
    named, folder, before, status, err, seconds = outcomes[f"{command}-{name}-{kind}"]
    assert status is not None, f"still running after {seconds:.1f} s: {err}"
    reason = "Is a directory" if kind == "directory" else "not a regular file"
    if (name, kind) == ("sat.nc", "directory"):
        reason = "no satellite file in this folder"     # a folder of them is given so
    lines = err.splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"no2avk.py: error: {named}: "), err
    assert lines[0].endswith(reason) and status == 2, (status, err)
    assert snapshot(folder) == before
