"""A companion run stopped by a signal: ended by it (status 128+N to a
shell) within moments, with no process left behind, no temporary file and
the earlier output as it was.  The run is held at the moment under test by
a hook that announces it and waits, so the signal lands there every time."""

import os
import select
import signal
import subprocess
import sys

import pytest

from conftest import PACKAGE_PARENT
from test_geoms import station  # noqa: F401 - the fixture

# Run in the child: the command line of no2avk.py with a hook at one
# moment (argv[1]), which writes a line to the pipe (argv[2]) and waits
# until the file argv[3] exists.
DRIVER = r"""
import os, sys, time
sys.path.insert(0, os.environ["NO2AVK_TEST_PARENT"])
import no2avk.cli, no2avk.geoms, no2avk.geoms_command, no2avk.netcdf3, no2avk.read, no2avk.solar
from no2avk import chunks

moment, ready, resume = sys.argv[1:4]

def held(module, name, before, call=1):
    real = getattr(module, name)
    calls = []
    def hook(*args, **kwargs):
        calls.append(1)
        if len(calls) != call:
            return real(*args, **kwargs)
        if not before:
            result = real(*args, **kwargs)
        if not os.path.exists(resume):     # held the first time only
            os.write(int(ready), b"at " + moment.encode() + b"\n")
            while not os.path.exists(resume):
                time.sleep(0.01)
        return real(*args, **kwargs) if before else result
    setattr(module, name, hook)

if moment == "columns":
    held(no2avk.geoms_command, "read_columns", True)
elif moment == "results":
    held(no2avk.read, "read_directory", True)
elif moment == "sun":
    held(no2avk.solar, "_sun_at_knots", True)
elif moment == "hdf5 write":          # the atmosphere written, the values not yet
    held(no2avk.geoms, "_write_repeated_row", False)
elif moment == "second file":        # the first file whole, the second's temporary made
    held(no2avk.geoms, "write_hdf5", True, call=2)
elif moment == "netcdf-3 write":      # the header written, the values not yet
    held(no2avk.netcdf3, "_write_values", True)
elif moment == "netcdf-4 write":      # defined by the netCDF library, chunks to come
    held(chunks, "write_deflated", True)
sys.exit(no2avk.cli.main(sys.argv[4:]))
"""

COMMANDS = {
    "geoms": (["columns", "results", "sun", "hdf5 write"],
              lambda d, out: ["geoms", d, "--columns", f"{d}/columns.txt", "--metadata",
                              f"{d}/meta.toml", "-o", out]),
    # Each file under the network's name, in the folder of the earlier output.
    "geoms --per year": (["second file"],
                         lambda d, out: ["geoms", d, "--columns", f"{d}/columns.txt",
                                         "--metadata", f"{d}/meta.toml", "--per", "year"]),
    "harp --columns": (["columns", "results", "sun", "netcdf-3 write"],
                       lambda d, out: ["harp", d, "--columns", f"{d}/columns.txt", "-o", out]),
    "netcdf": (["results", "netcdf-4 write"], lambda d, out: ["netcdf", d, "-o", out]),
}
HOW = [("SIGINT to the group", signal.SIGINT), ("SIGTERM", signal.SIGTERM),
       ("SIGHUP", signal.SIGHUP)]
CASES = [(command, moment, how, signum) for command, (moments, _) in COMMANDS.items()
         for moment in moments for how, signum in HOW]


def start(station, command, moment, ignored=()):
    """The command held at ``moment``, in a session of its own; (process,
    the hook's pipe, the file that lets it go on, the output file)."""
    out_dir = station / "out"
    out_dir.mkdir()
    out = out_dir / "delivery"
    out.write_bytes(b"earlier")
    ready, announce = os.pipe()
    resume = station / "resume"
    argv = COMMANDS[command][1](str(station), str(out))

    def ignore():
        for signum in ignored:
            signal.signal(signum, signal.SIG_IGN)
    proc = subprocess.Popen([sys.executable, "-c", DRIVER, moment, str(announce), str(resume),
                             *argv], cwd=out_dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            pass_fds=(announce,), start_new_session=True,
                            preexec_fn=ignore, env=dict(os.environ,
                                                        NO2AVK_TEST_PARENT=PACKAGE_PARENT))
    os.close(announce)
    with os.fdopen(ready, "rb") as f:
        got, _, _ = select.select([f], [], [], 60)
        line = f.readline() if got else b""
    if line != f"at {moment}\n".encode():
        proc.kill()
        output = proc.communicate()
        pytest.fail(f"the run never reached {moment}: {output}")
    return proc, resume, out


@pytest.mark.parametrize("command, moment, how, signum", CASES,
                         ids=[f"{c}-{m}-{h}" for c, m, h, _ in CASES])
def test_a_signal_ends_the_run_with_its_status_and_leaves_nothing(station, command, moment,
                                                                  how, signum):
    proc, _, out = start(station, command, moment)
    if how.endswith("group"):
        os.killpg(proc.pid, signum)          # what Ctrl-C in a terminal does
    else:
        proc.send_signal(signum)
    try:
        # Both pipes reach their end: nothing else holds them.
        _, err = proc.communicate(timeout=2)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        pytest.fail(f"{command} still running 2 s after {how} at {moment}")
    assert proc.returncode == -signum, err       # a shell shows 128+N
    assert err == b""
    with pytest.raises(ProcessLookupError):
        os.killpg(proc.pid, 0)                   # no process left in its group
    assert os.listdir(out.parent) == [out.name]   # no temporary
    assert out.read_bytes() == b"earlier"


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGHUP])
def test_a_signal_ignored_at_the_start_stays_ignored(station, signum):
    # nohup, or SIGINT in a background job of a shell.
    proc, resume, out = start(station, "geoms", "hdf5 write", ignored=[signum])
    os.killpg(proc.pid, signum)
    resume.write_text("")
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    assert out.read_bytes()[:8] == b"\x89HDF\r\n\x1a\n"
    assert os.listdir(out.parent) == [out.name]
