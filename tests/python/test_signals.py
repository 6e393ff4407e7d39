"""A companion run stopped by a signal: ended by it (status 128+N to a
shell) within moments, with no process left behind, no temporary file and
the earlier output as it was, from its very start to its last rename.  The
run is held at the moment under test by the hook of no2avk.atomic, so the
signal lands there every time; the cases run side by side.  (The renames
themselves: test_replace_faults.py.)"""

import os
import pathlib
import signal
import subprocess
import sys
import tempfile

import pytest

from compare_fixtures import write_satellite
from conftest import ANY_SUN, SCRIPT
from held_run import HOW, HeldRun, run_all
from no2avk.times import mjd2k
from test_geoms import DAYS, LAT, LON, YEARS
from test_geoms import station as geoms_station  # noqa: F401 - the fixture

# Run in the child for a moment inside a reader or writer: no2avk.py itself,
# with the function of that moment (argv[1]) wrapped to hold the run there.
# The signals are taken as no2avk.py takes them, before the imports that
# start the numerical libraries' threads.
DRIVER = r"""
import os, runpy, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGINT])
sys.path.insert(0, os.environ["NO2AVK_TEST_PARENT"])
from no2avk import atomic
atomic.watch_signals()
import no2avk.cli, no2avk.geoms, no2avk.geoms_command, no2avk.netcdf3, no2avk.read, no2avk.solar
from no2avk import chunks

moment, script = sys.argv[1:3]

def held(module, name, before):
    real = getattr(module, name)
    def hook(*args, **kwargs):
        if not before:
            result = real(*args, **kwargs)
        atomic._hold(moment)
        return real(*args, **kwargs) if before else result
    setattr(module, name, hook)

held(*{"columns": (no2avk.geoms_command, "read_columns", True),
       "results": (no2avk.read, "read_directory", True),
       "sun": (no2avk.solar, "_sun_at_knots", True),
       # the atmosphere written, the values not yet
       "hdf5 write": (no2avk.geoms, "_write_repeated_row", False),
       # the header written, the values not yet
       "netcdf-3 write": (no2avk.netcdf3, "_write_values", True),
       # defined by the netCDF library, chunks to come
       "netcdf-4 write": (chunks, "write_deflated", True)}[moment])
sys.argv = sys.argv[2:]
runpy.run_path(script, run_name="__main__")
"""

COMMANDS = {
    "geoms": (["columns", "results", "sun", "hdf5 write"],
              lambda d, out: ["geoms", d, "--columns", f"{d}/columns.txt", *ANY_SUN,
                              "--metadata", f"{d}/meta.toml", "-o", out]),
    # Each file under the network's name, in the folder of the earlier output;
    # the first file whole, the second's temporary made.
    "geoms --per year": (["temporary 2"],
                         lambda d, out: ["geoms", d, "--columns", f"{d}/columns.txt",
                                         *ANY_SUN, "--metadata", f"{d}/meta.toml", "--per",
                                         "year"]),
    "harp --columns": (["columns", "results", "sun", "netcdf-3 write"],
                       lambda d, out: ["harp", d, "--columns", f"{d}/columns.txt", *ANY_SUN,
                                       "-o", out]),
    "netcdf": (["results", "netcdf-4 write"], lambda d, out: ["netcdf", d, "-o", out]),
    # Before the heavy imports: the signals' own thread just started.
    "harp": (["watching"], lambda d, out: ["harp", d, "-o", out]),
    # harpconvert under way (a slow one, holding the signals as every
    # thread of the command does): it ends with the command.
    "compare": (["tool"], lambda d, out: ["compare", d, "--columns", f"{d}/columns.txt",
                                          *ANY_SUN, f"{d}/sat.nc", "--satellite-operations",
                                          "sort(datetime)", "-o", out]),
}
CASES = [(command, moment, how) for command, (moments, _) in COMMANDS.items()
         for moment in moments for how, _ in HOW]


@pytest.fixture
def station(geoms_station):  # noqa: F811 - the station of test_geoms, with a satellite
    write_satellite(geoms_station / "sat.nc", mjd2k(YEARS, DAYS), LAT, LON, half_lat=4.0,
                    step=0.5)
    slow = geoms_station / "slow tools"
    slow.mkdir()
    (slow / "harpconvert").write_text("#!/bin/sh\nexec sleep 60\n")
    (slow / "harpconvert").chmod(0o755)
    return geoms_station


def start(station, command, moment, ignored=()):
    """The command held at ``moment``, in a session of its own, over an
    earlier output; (the held run, the output file)."""
    out_dir = pathlib.Path(tempfile.mkdtemp(dir=station, prefix="out "))
    out = out_dir / "delivery"
    out.write_bytes(b"earlier")
    argv = COMMANDS[command][1](str(station), str(out))
    atomic_moment = moment in ("temporary 2", "watching", "tool")
    script = [SCRIPT]
    if moment == "tool":
        script = ["env", f"PATH={station / 'slow tools'}:{os.environ['PATH']}", SCRIPT]
    run = HeldRun(argv if atomic_moment else [moment, SCRIPT, *argv], [moment, "stopping"],
                  out_dir, command=script if atomic_moment else [sys.executable, "-c", DRIVER],
                  ignored=ignored)
    run.reached(moment)
    return run, out


def test_a_signal_ends_the_run_with_its_status_and_leaves_nothing(station):
    def check(command, moment, how):
        run, out = start(station, command, moment)
        run.send(how, dict(HOW)[how])
        # Both pipes reach their end: nothing else holds them.
        status, _, err = run.finish(timeout=5)
        assert (status, err) == (-dict(HOW)[how], b""), (status, err)   # a shell shows 128+N
        assert os.listdir(out.parent) == [out.name], "a temporary is left"
        assert out.read_bytes() == b"earlier"

    run_all(CASES, check)


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGHUP])
def test_a_signal_ignored_at_the_start_stays_ignored(station, signum):
    # nohup, or SIGINT in a background job of a shell.
    run, out = start(station, "geoms", "hdf5 write", ignored=[signum])
    os.killpg(run.proc.pid, signum)
    run.resume()
    status, _, err = run.finish(timeout=60)
    assert status == 0, err
    assert out.read_bytes()[:8] == b"\x89HDF\r\n\x1a\n"
    assert os.listdir(out.parent) == [out.name]


def test_a_ctrl_c_at_any_moment_of_the_start_ends_it_quietly(station, tmp_path):
    """Ctrl-C from the first moment on: before the interpreter runs, in its
    start, in the imports.  The moments are spread over the first tenth of a
    second, wherever each lands; it ends the run (130, nothing written, no
    traceback) or comes too late to, and the file is whole."""
    def check(delay):
        out_dir = tmp_path / delay
        out_dir.mkdir()
        done = subprocess.run(["timeout", "--preserve-status", "-s", "INT", delay, SCRIPT,
                               "harp", station, "-o", "e.nc"], cwd=out_dir,
                              capture_output=True, timeout=60)
        if done.returncode == 0:
            assert done.stderr == b"" and (out_dir / "e.nc").read_bytes()[:3] == b"CDF"
            assert os.listdir(out_dir) == ["e.nc"]
            return
        assert (done.returncode, done.stderr) == (128 + signal.SIGINT, b""), done
        assert os.listdir(out_dir) == []

    run_all([(f"{ms / 1000:.3f}",) for ms in range(0, 101, 4)], check)
