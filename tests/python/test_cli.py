import os
import re
import subprocess
import sys

import pytest
import xarray as xr

import no2avk
import result_writer as rw
from conftest import ANY_SUN, SCRIPT
from no2avk.interpreter import DEBIAN_PYTHON, required_modules
from no2avk.version import VERSION
from test_geoms import station  # noqa: F401  (the fixture)


def run(*args, cwd=None):
    return subprocess.run([sys.executable, SCRIPT, *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=120)


def test_version_is_the_packages():
    done = run("--version")
    assert (done.returncode, done.stdout, done.stderr) == (0, f"no2avk.py {VERSION}\n", "")
    assert re.fullmatch(r"\d+\.\d+\.\d+", VERSION)


def test_netcdf_command_in_current_directory(result_dir, tmp_path, monkeypatch):
    monkeypatch.chdir(result_dir)
    out = tmp_path / "series.nc"
    assert no2avk.main(["netcdf", "-o", str(out)]) == 0
    with xr.open_dataset(out) as ds:
        assert ds.sizes["time"] == 8
        assert ds.attrs["station_latitude"] == 45.5


@pytest.mark.parametrize("command", ["netcdf", "harp"])
def test_command_runs_as_a_script(result_dir, tmp_path, command):
    out = tmp_path / "series.nc"
    done = run(command, result_dir, "-o", out)
    assert (done.returncode, done.stderr) == (0, "")
    assert out.stat().st_size > 0


def test_harp_export_of_headers_only_is_one_line_and_status_2(tmp_path):
    rw.write_pair(tmp_path, [], [], [], [], unit=0)
    done = run("harp", tmp_path, "-o", tmp_path / "station.nc")
    assert done.returncode == 2
    assert done.stderr.splitlines() == [
        "no2avk.py: error: no measurements: the result files hold headers only, and a HARP "
        "product needs at least one measurement"]
    assert not (tmp_path / "station.nc").exists()


def _break_kernel(directory):
    path = directory / no2avk.KERNEL_FILE
    lines = path.read_bytes().split(b"\r\n")
    lines[6] = lines[6][:-1]
    path.write_bytes(b"\r\n".join(lines))


def _remove_profile(directory):
    (directory / no2avk.PROFILE_FILE).unlink()


@pytest.mark.parametrize("command", ["netcdf", "harp", "plot"])
@pytest.mark.parametrize("damage, message", [
    (_break_kernel, f"{no2avk.KERNEL_FILE}:7: 686 characters"),
    (_remove_profile, f"{no2avk.PROFILE_FILE}: No such file or directory"),
])
def test_refused_input_gives_one_line_and_status_2(result_dir, tmp_path, command,
                                                   damage, message):
    damage(result_dir)
    out = tmp_path / "earlier.out"
    out.write_bytes(b"earlier result")
    done = run(command, result_dir, "-o", out)
    assert done.returncode == 2
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("no2avk.py: error: "), done.stderr
    assert message in lines[0]
    assert out.read_bytes() == b"earlier result"
    assert done.stdout == ""


@pytest.mark.parametrize("args", [[], ["netcdf"], ["convert", ".", "-o", "x"],
                                  ["plot", ".", "-o", "x.png", "--pick", "one"],
                                  ["geoms", ".", "--columns", "c", "--metadata", "m", "--per",
                                   "week"]])
def test_bad_arguments_give_status_2(args):
    assert run(*args).returncode == 2


def test_asterisk_warning_is_one_stderr_line(result_dir, tmp_path):
    path = result_dir / no2avk.PROFILE_FILE
    lines = path.read_bytes().split(b"\r\n")
    lines[9] = lines[9][:28] + b"*" * 10 + lines[9][38:]
    path.write_bytes(b"\r\n".join(lines))
    done = run("netcdf", result_dir, "-o", tmp_path / "x.nc")
    assert done.returncode == 0
    assert done.stderr.splitlines() == [
        f"no2avk.py: warning: {result_dir / no2avk.PROFILE_FILE}: 1 field(s) too wide "
        "for their columns (asterisks) read as NaN; first at line 10, column 29"]


BASE = {m for m, _ in required_modules([])}


@pytest.mark.parametrize("args, extra", [
    (["netcdf", ".", "-o", "x.nc"], set()),
    (["plot", ".", "-o", "x.png"], set()),
    (["harp", ".", "-o", "x.nc"], set()),
    (["harp", ".", "--columns", "c.txt", "-o", "x.nc"], {"erfa", "astropy"}),
    (["harp", ".", "--col=c.txt", "-o", "x.nc"], {"erfa", "astropy"}),
    (["harp", ".", "--air-mass", "-o", "x.nc"], {"erfa", "astropy"}),
    (["plot", ".", "--air", "--day", "2013-01-15", "-o", "x.png"], {"erfa", "astropy"}),
    (["geoms", ".", "--columns", "c", "--metadata", "m"], {"h5py", "erfa", "astropy"}),
    (["geoms", ".", "--columns", "c", "--metadata", "m", "--hdf4"],
     {"h5py", "erfa", "astropy", "pyhdf"}),
    (["geoms", ".", "--columns", "c", "--metadata", "m", "--hdf"],
     {"h5py", "erfa", "astropy", "pyhdf"}),
    (["geoms", "--", "--hdf4"], {"h5py", "erfa", "astropy"}),   # a folder of that name
    (["geoms-template"], set()),
    (["netcdf", "--hdf4"], set()),
])
def test_each_command_asks_for_the_modules_it_imports(args, extra):
    needed = [m for m, _ in required_modules(args)]
    assert len(needed) == len(set(needed))
    assert set(needed) == BASE | extra


def _python_lacking(tmp_path, modules):
    """A virtual environment of Debian's python3 that sees its packages but
    these modules, as another python3 first on the PATH would."""
    venv = tmp_path / "venv"
    subprocess.run([DEBIAN_PYTHON, "-m", "venv", "--system-site-packages", "--without-pip",
                    venv], check=True, timeout=120)
    python = str(venv / "bin" / "python3")
    site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
                          check=True, capture_output=True, text=True, timeout=60).stdout.strip()
    # A module that sys.modules maps to None is one import cannot find.
    with open(os.path.join(site, "lacking.pth"), "w") as f:
        f.write(f"import sys; sys.modules.update(dict.fromkeys({sorted(modules)!r}))\n")
    return python


@pytest.mark.parametrize("lacking, hdf4, rerun, written", [
    ({"h5py"}, False, False, True),           # hands over to Debian's python3
    ({"erfa"}, False, False, True),
    ({"pyhdf"}, True, False, True),
    ({"pyhdf"}, False, True, True),           # an HDF5 file needs no HDF4: runs here
    ({"h5py"}, False, True, False),           # already handed over: one line
    ({"pyhdf"}, True, True, False),
])
def test_geoms_under_a_python_without_its_modules(station, tmp_path, lacking, hdf4, rerun,
                                                  written):
    python = _python_lacking(tmp_path, lacking)
    out = tmp_path / ("station.hdf" if hdf4 else "station.h5")
    env = dict(os.environ)
    env.pop("NO2AVK_PY_RERUN", None)
    if rerun:
        env["NO2AVK_PY_RERUN"] = "/opt/other/python3"
    done = subprocess.run([python, SCRIPT, "geoms", station, "--columns", station / "columns.txt",
                           *ANY_SUN, "--metadata", station / "meta.toml", "-o", out,
                           *(["--hdf4"] if hdf4 else [])],
                          env=env, capture_output=True, text=True, timeout=120)
    if written:
        assert (done.returncode, done.stderr) == (0, ""), done.stderr
        assert done.stdout == f"{out}\n"
        assert out.stat().st_size > 0
        return
    assert done.returncode == 2
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    (module,) = lacking
    package = dict(required_modules(["geoms", "--hdf4"]))[module]
    assert lines[0].startswith(f"no2avk.py: error: {python}"), lines[0]
    assert f"lacks the module(s) {module}:" in lines[0] and package in lines[0], lines[0]
    assert not out.exists()


def test_only_matched_without_columns_is_an_argument_error(result_dir, tmp_path):
    done = run("harp", result_dir, "-o", tmp_path / "x.nc", "--only-matched")
    assert done.returncode == 2
    assert "error: --only-matched needs --columns" in done.stderr
    assert not (tmp_path / "x.nc").exists()


@pytest.fixture
def mounted(tmp_path):
    """mounted(options) -> a folder on a tmpfs of its own, of 256 kB (root
    may mount; the tests fail, never skip, where it cannot)."""
    points = []

    def mount(options):
        point = tmp_path / f"fs{len(points)}"
        point.mkdir()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size=256k,{options}", "tmpfs",
                               str(point)], capture_output=True, text=True)
        assert done.returncode == 0, f"these tests mount a small tmpfs: {done.stderr}"
        points.append(point)
        return point
    yield mount
    for point in points:
        subprocess.run(["umount", str(point)], check=True)


COMMANDS = {
    "geoms": lambda d: ["geoms", d, "--columns", d / "columns.txt", *ANY_SUN, "--metadata",
                        d / "meta.toml"],
    "geoms --hdf4": lambda d: ["geoms", d, "--columns", d / "columns.txt", *ANY_SUN,
                               "--metadata", d / "meta.toml", "--hdf4"],
    "harp --columns": lambda d: ["harp", d, "--columns", d / "columns.txt", *ANY_SUN],
    "netcdf": lambda d: ["netcdf", d],
    "plot": lambda d: ["plot", d],
}
OUTPUTS = [
    ("read-only", "Read-only file system"),
    ("full", "No space left on device"),
    ("folder", "is a folder, not a file"),
    ("empty", "an empty name is no file"),
    ("no folder", "no such folder"),
]


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize("where, reason", OUTPUTS, ids=[w for w, _ in OUTPUTS])
def test_an_output_that_cannot_be_written_is_one_line_naming_it(station, mounted, capsys,
                                                                  command, where, reason):
    if where == "read-only":
        out = str(mounted("ro") / "out")
    elif where == "full":
        folder = mounted("rw")
        # 4 kB left: the header or the first values find no room.
        (folder / "filler").write_bytes(b"\0" * (252 << 10))
        out = str(folder / "out")
    elif where == "folder":
        out = str(station)
    elif where == "empty":
        out = ""
    else:
        out = str(station / "missing" / "out")
    before = sorted(os.listdir(station))
    args = [*COMMANDS[command](station), "-o", out]
    if where == "full":
        # Found only as the command writes: the script, as a station runs it.
        done = run(*args)
        status, stderr = done.returncode, done.stderr
    else:
        # Refused before any of the command's own code runs: the same main,
        # in this process.
        status = no2avk.main(list(map(str, args)))
        stderr = capsys.readouterr().err
    shown = out if out else "''"
    assert (status, stderr) == (2, f"no2avk.py: error: {shown}: {reason}\n")
    assert sorted(os.listdir(station)) == before
    if where == "full":
        assert os.listdir(os.path.dirname(out)) == ["filler"]


# An output that names what the command reads (through another path too):
# (the command line, the input it names as the command line does, or None
# for the file and the figure under one name).
OVER_INPUTS = {
    "netcdf over the kernel file": (lambda d: ["netcdf", d, "-o", d / "no2_avk_output.dat"],
                                    "no2_avk_output.dat"),
    "plot over the parameter file": (lambda d: ["plot", d, "-o", d / "input_file_no2_avk.dat"],
                                     "input_file_no2_avk.dat"),
    "harp over the columns, by a link to the folder": (
        lambda d: ["harp", d, "--columns", d / "columns.txt", *ANY_SUN, "-o",
                   d / "again" / "columns.txt"], "columns.txt"),
    "geoms over the metadata": (
        lambda d: ["geoms", d, "--columns", d / "columns.txt", *ANY_SUN, "--metadata",
                   d / "meta.toml", "-o", d / "meta.toml"], "meta.toml"),
    "compare's figure over a satellite file in its folder": (
        lambda d: ["compare", d, "--columns", d / "columns.txt", *ANY_SUN, d / "satellites",
                   "-o", d / "pairs.nc", "--plot", d / "satellites" / "sat.nc"],
        "satellites/sat.nc"),
    "compare's file and figure one name": (
        lambda d: ["compare", d, "--columns", d / "columns.txt", *ANY_SUN, d / "satellites",
                   "-o", d / "pairs.nc", "--plot", d / "pairs.nc"], None),
}


@pytest.mark.parametrize("case", OVER_INPUTS)
def test_an_output_over_an_input_is_refused_and_every_file_stays(station, capsys, case):
    line, named = OVER_INPUTS[case]
    (station / "again").symlink_to(".")
    (station / "satellites").mkdir()
    (station / "satellites" / "sat.nc").write_bytes(b"a satellite's product")
    before = {p: p.read_bytes() for p in station.rglob("*") if p.is_file() and not p.is_symlink()
              and p.parent.name != "again"}
    args = [str(a) for a in line(station)]
    assert no2avk.main(args) == 2
    err = capsys.readouterr().err
    out = args[-1]
    expected = (f"no2avk.py: error: -o and --plot name the same file, {station / 'pairs.nc'}\n"
                if named is None else f"no2avk.py: error: {out}: is the input {station / named}: "
                "a command never writes over what it reads\n")
    assert err == expected
    after = {p: p.read_bytes() for p in before}
    assert after == before and not (station / "pairs.nc").exists()
