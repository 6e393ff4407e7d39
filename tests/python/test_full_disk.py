"""The exports when their file finds no room, through no2avk.py itself: a
file-size limit (RLIMIT_FSIZE, as `ulimit -f` sets it) and a file system
with little left, at sizes from 1 kB to the size of the file, for the GEOMS
file in HDF5 and in HDF4 and for the NetCDF files of `netcdf` and `harp`.
Each ends in one line naming OUT, status 2, nothing left beside it and the
earlier OUT as it was.  The cases of a table run side by side."""

import errno
import math
import os
import subprocess

import numpy as np
import pytest

import no2avk
import result_writer as rw
from conftest import SCRIPT, make_values
from held_run import run_all
from no2avk import atomic, geoms
from no2avk.metadata import example
from test_geoms import columns_text
from test_replace_faults import station  # noqa: F401  (the fixture)

# A zenith angle of any time: these stations' times are not all twilights.
ANY_TIME = ["--sza-range", "0", "180"]
PAGE = 4096                         # a tmpfs gives room a page at a time


def argv(station, command):
    geoms = ["geoms", station, "--columns", station / "columns.txt", "--metadata",
             station / "meta.toml", *ANY_TIME]
    return {"geoms": geoms + ["-o", "out.h5"],
            "geoms --hdf4": geoms + ["--hdf4", "-o", "out.hdf"],
            "netcdf": ["netcdf", station, "-o", "out.nc"],
            "harp": ["harp", station, "-o", "out.nc"],
            "compare": ["compare", station, "--columns", station / "columns.txt", *ANY_TIME,
                        station / "sat.nc", "-o", "out.nc"]}[command]


COMMANDS = ["geoms", "geoms --hdf4", "netcdf", "harp", "compare"]


def export(station, command, cwd, fsize=None):
    """The command in ``cwd``; under ``fsize`` bytes of file-size limit
    (prlimit rather than a preexec_fn, which is unsafe beside the threads
    that run the cases).  SIGXFSZ keeps its default, as under a shell's
    ulimit: the command itself must keep it from ending the run."""
    limit = [] if fsize is None else ["prlimit", f"--fsize={fsize}"]
    return subprocess.run([*limit, SCRIPT, *map(str, argv(station, command))], cwd=cwd,
                          capture_output=True, text=True, timeout=120)


@pytest.fixture(scope="module")
def earlier(station, tmp_path_factory):
    """command -> the bytes of its whole file: the earlier OUT of each case,
    and the size its limits are spread over."""
    def run(command):
        cwd = tmp_path_factory.mktemp("whole")
        done = export(station, command, cwd)
        assert (done.returncode, done.stderr) == (0, ""), done.stderr
        out[command] = (cwd / argv(station, command)[-1]).read_bytes()
    out = {}
    run_all([(c,) for c in COMMANDS], run)
    return out


def sizes(whole, smallest, step):
    """A handful of sizes from ``smallest`` to just below ``whole`` bytes,
    multiples of ``step``.

    >>> sizes(80000, 1024, 1024)
    [1024, 4096, 16384, 39936, 79872]
    """
    below = (whole - 1) // step * step
    picks = {smallest, 4096, 16384, whole // 2 // step * step, below}
    return sorted(s for s in picks if smallest <= s <= below)


def assert_refused(done, folder, name, before, reason, beside=()):
    assert (done.returncode, done.stdout) == (2, ""), done.stderr
    assert done.stderr == f"no2avk.py: error: {name}: {reason}\n"
    assert sorted(os.listdir(folder)) == sorted([name, *beside]), "a temporary left"
    assert (folder / name).read_bytes() == before, "the earlier file changed"


def test_under_a_file_size_limit_the_earlier_file_stays_and_one_line_names_it(
        station, earlier, tmp_path):
    def case(command, fsize):
        folder = tmp_path / f"{command}-{fsize}".replace(" ", "")
        folder.mkdir()
        name = argv(station, command)[-1]
        (folder / name).write_bytes(earlier[command])
        done = export(station, command, folder, fsize)
        assert_refused(done, folder, name, earlier[command], os.strerror(errno.EFBIG))

    run_all([(c, s) for c in COMMANDS for s in sizes(len(earlier[c]), 1024, 1024)], case)


def _mount(point, size):
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(point)],
                          capture_output=True, text=True)
    assert done.returncode == 0, f"these tests mount a small tmpfs: {done.stderr}"


def _free(folder):
    room = os.statvfs(folder)
    return room.f_bavail * room.f_frsize


def test_on_a_full_file_system_the_earlier_file_stays_and_one_line_names_it(
        station, earlier, tmp_path):
    def case(command, free):
        point = tmp_path / f"{command}-{free}".replace(" ", "")
        point.mkdir()
        name = argv(station, command)[-1]
        whole = earlier[command]
        _mount(point, math.ceil(len(whole) / PAGE) * PAGE + free + 16 * PAGE)
        try:
            (point / name).write_bytes(whole)
            (point / "filler").write_bytes(b"\0" * (_free(point) - free))
            assert _free(point) == free
            done = export(station, command, point)
            assert_refused(done, point, name, whole, os.strerror(errno.ENOSPC), ["filler"])
        finally:
            subprocess.run(["umount", str(point)], check=True)

    run_all([(c, s) for c in COMMANDS for s in [0, *sizes(len(earlier[c]), PAGE, PAGE)]],
            case)


def _station(folder, n, caveats):
    """Results, columns and metadata of ``n`` twilights, a morning and an
    evening a day; ``caveats`` the text of DATA_CAVEATS."""
    folder.mkdir()
    days = [15.27083 + i // 2 + 0.45834 * (i % 2) for i in range(n)]
    kernels, profiles = make_values(n, 0)
    rw.write_pair(folder, [2013] * n, days, kernels, profiles, latitude=43.94, longitude=5.71,
                  unit=0)
    (folder / "columns.txt").write_text(columns_text([2013] * n, days, range(n), False,
                                                     3.0e15 + 1.0e12 * np.arange(n)))
    meta = example().replace('DATA_CAVEATS = ""', f'DATA_CAVEATS = "{caveats}"')
    assert caveats in meta
    (folder / "meta.toml").write_text(meta)
    return folder


@pytest.mark.parametrize("n, caveats", [(2, ""), (8, "x" * 50000), (400, "")],
                         ids=["2 measurements", "a long attribute", "400 measurements"])
@pytest.mark.parametrize("fmt", [".h5", ".hdf"])
def test_the_room_made_sure_of_holds_the_whole_file(tmp_path, monkeypatch, n, caveats, fmt):
    """At least the file's bytes, or a library is left to run out in the
    middle; for HDF4, whose values are all stored as they are, not more
    than twice them and 64 kB, or a file that fits would be refused."""
    folder = _station(tmp_path / "station", n, caveats)
    rooms = []
    temporary = atomic._temporary
    monkeypatch.setattr(atomic, "_temporary",
                        lambda path, room: rooms.append(room) or temporary(path, room))
    out = tmp_path / f"out{fmt}"
    argv = ["geoms", str(folder), "--columns", str(folder / "columns.txt"), "--metadata",
            str(folder / "meta.toml"), *ANY_TIME, "-o", str(out)]
    assert no2avk.main(argv + (["--hdf4"] if fmt == ".hdf" else [])) == 0
    size = out.stat().st_size
    assert len(rooms) == 1 and rooms[0] >= size, (rooms, size)
    if fmt == ".hdf":
        assert rooms[0] <= 2 * size + (64 << 10), (rooms, size)



@pytest.mark.parametrize("make, code, reason", [
    (lambda tmp: tmp.mkdir(), errno.EISDIR, os.strerror(errno.EISDIR)),
    (lambda tmp: tmp.symlink_to("/nonexistent/folder/file"), errno.EIO,
     "the HDF4 library could not write the file (SD : cannot open the file)"),
], ids=["a folder", "a link to no folder"])
def test_the_hdf4_librarys_reason_never_names_the_file_it_was_given(tmp_path, make, code,
                                                                    reason):
    """The file given is the hidden temporary: the reason is shown after
    OUT's name, and must not add the temporary's."""
    tmp = tmp_path / ".out.hdf.123.tmp"
    make(tmp)                       # a file the library cannot open
    with pytest.raises(OSError) as caught:
        geoms.write_hdf4(str(tmp), {}, [])
    assert (caught.value.errno, caught.value.strerror) == (code, reason)
