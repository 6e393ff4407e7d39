"""The companion as `make install` puts it: the package, its command, and
xarray's entry point, on the result files of two real runs.

run_on_example.sh sets NO2AVK_STAGE (the install prefix), NO2AVK_EXAMPLE_DIR
and NO2AVK_SECOND_STATION_DIR (two stations' folders), and puts the staged
package first on the path (conftest.py)."""

import os
import subprocess
import sys

import numpy as np
import pytest
import xarray as xr

import no2avk
from no2avk.version import VERSION

STAGE = os.environ.get("NO2AVK_STAGE")
STATIONS = [os.environ.get("NO2AVK_EXAMPLE_DIR"), os.environ.get("NO2AVK_SECOND_STATION_DIR")]


@pytest.fixture(autouse=True)
def installed():
    """These tests need a staged install and two real runs: they fail, never skip."""
    if not STAGE or not all(STATIONS):
        pytest.fail("NO2AVK_STAGE, NO2AVK_EXAMPLE_DIR and NO2AVK_SECOND_STATION_DIR must be "
                    "set (ctest -R python_companion_on_example sets them)")


def without_history(ds):
    ds = ds.copy()
    ds.attrs.pop("history")
    return ds


def test_the_package_imported_is_the_installed_one():
    assert os.path.realpath(no2avk.__file__).startswith(os.path.realpath(STAGE) + os.sep)


@pytest.mark.parametrize("which", ["folder", "kernel file", "profile file"])
def test_xarray_opens_a_real_run_through_the_entry_point(which):
    station = STATIONS[0]
    path = {"folder": station,
            "kernel file": os.path.join(station, no2avk.KERNEL_FILE),
            "profile file": os.path.join(station, no2avk.PROFILE_FILE)}[which]
    with xr.open_dataset(path, engine="no2avk") as ds:
        xr.testing.assert_identical(without_history(ds), without_history(no2avk.read_directory(station)))


def test_xarray_guesses_the_engine_of_a_result_file():
    with xr.open_dataset(os.path.join(STATIONS[1], no2avk.PROFILE_FILE)) as ds:
        assert ds["profile"].attrs["units"] == "mol mol-1"


def test_open_mfdataset_stacks_stations():
    with xr.open_mfdataset(STATIONS, engine="no2avk", combine="nested",
                           concat_dim="station") as both:
        assert both.sizes["station"] == 2
        np.testing.assert_array_equal(both["latitude"].values, [45.5, -20.25])
        for i, station in enumerate(STATIONS):
            one = no2avk.read_directory(station)
            picked = both.isel(station=i).sel(time=one["time"])
            np.testing.assert_array_equal(picked["kernel"].values, one["kernel"].values)
        # The first station's times are not the second's: the outer join leaves NaN.
        first_time = no2avk.read_directory(STATIONS[0])["time"][0]
        assert np.isnan(both["kernel"].isel(station=1).sel(time=first_time).values).all()


def run(command, *args, env=None):
    return subprocess.run([*command, *map(str, args)], capture_output=True, text=True,
                          timeout=120, env=env)


def test_installed_command_and_module_give_the_same_product(tmp_path):
    command = os.path.join(STAGE, "bin", "no2avk.py")
    env = dict(os.environ, PYTHONPATH=os.environ["NO2AVK_PACKAGE_PARENT"])
    outputs = []
    for i, launcher in enumerate(([command], [sys.executable, "-m", "no2avk"])):
        out = tmp_path / f"harp{i}.nc"
        done = run(launcher, "harp", STATIONS[0], "-o", out, env=env)
        assert done.returncode == 0, done.stderr
        outputs.append(out)
    with xr.open_dataset(outputs[0]) as a, xr.open_dataset(outputs[1]) as b:
        xr.testing.assert_identical(without_history(a), without_history(b))


@pytest.mark.parametrize("launcher", ["command", "module"])
def test_an_interpreter_without_the_modules_hands_over_to_debians(tmp_path, launcher):
    """python3 -S has no site packages, as a pyenv or venv python has none of
    Debian's: the command runs again under /usr/bin/python3."""
    args = ([os.path.join(STAGE, "bin", "no2avk.py")] if launcher == "command"
            else ["-m", "no2avk"])
    env = dict(os.environ, PYTHONPATH=os.environ["NO2AVK_PACKAGE_PARENT"])
    out = tmp_path / "plain.nc"
    done = run(["/usr/bin/python3", "-S", *args], "netcdf", STATIONS[0], "-o", out, env=env)
    assert done.returncode == 0, done.stderr
    assert out.exists()


def test_an_interpreter_without_the_modules_says_so_in_one_line(tmp_path):
    command = os.path.join(STAGE, "bin", "no2avk.py")
    env = dict(os.environ, NO2AVK_PY_RERUN="/opt/other/python3")
    done = run(["/usr/bin/python3", "-S", command], "netcdf", STATIONS[0], "-o",
               tmp_path / "x.nc", env=env)
    assert done.returncode == 2
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith("no2avk.py: error: /usr/bin/python3"), lines[0]
    assert "numpy" in lines[0] and "python3-numpy" in lines[0] and "/opt/other/python3" in lines[0]
    assert not (tmp_path / "x.nc").exists()


def test_own_scripts_import_the_package_with_the_readmes_pythonpath(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    script = ["/usr/bin/python3", "-c", "import no2avk; print(no2avk.__file__)"]
    # The prefix is none Debian's python3 looks in, so the import needs the path.
    alone = subprocess.run(script, cwd=tmp_path, env=env, capture_output=True, text=True)
    assert alone.returncode != 0 and "No module named 'no2avk'" in alone.stderr
    site = "lib/python%d.%d/dist-packages" % sys.version_info[:2]
    given = subprocess.run(script, cwd=tmp_path, capture_output=True, text=True,
                           env=dict(env, PYTHONPATH=os.path.join(STAGE, site)))
    assert given.returncode == 0, given.stderr
    assert os.path.realpath(given.stdout.strip()).startswith(os.path.realpath(STAGE) + os.sep)


def test_the_installed_command_tells_its_version(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run([os.path.join(STAGE, "bin", "no2avk.py"), "--version"], cwd=tmp_path,
                          env=env, capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, f"no2avk.py {VERSION}\n", "")
