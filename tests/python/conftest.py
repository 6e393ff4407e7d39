import os
import shutil
import subprocess
import sys

import netCDF4
import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, os.pardir, os.pardir))
TOOLS = os.path.join(ROOT, "tools")
# The package from the source tree, unless the tests are given an installed
# one (NO2AVK_PACKAGE_PARENT, the folder holding no2avk/ and its dist-info).
PACKAGE_PARENT = os.environ.get("NO2AVK_PACKAGE_PARENT") or os.path.join(ROOT, "python")
sys.path.insert(0, PACKAGE_PARENT)
sys.path.insert(0, HERE)

import result_writer  # noqa: E402

SCRIPT = os.path.abspath(os.path.join(TOOLS, "no2avk.py"))
# A generated station's inputs and the tool, for the tests that run it
# (ctest -R python_companion_on_example sets them).
EXAMPLE = os.environ.get("NO2AVK_EXAMPLE_DIR")
TOOL = os.environ.get("NO2AVK_TOOL")
ALTITUDES = np.arange(60) + 0.5
# For the stations whose times are not twilights (a midday, a midnight, days
# picked for their calendar): the delivery's window of the Sun opened wide,
# so that they test what they are for.
ANY_SUN = ["--sza-range", "0", "180"]


def kernel_shape(scale):
    """A plausible twilight kernel: near 1 aloft, smaller near the ground."""
    return scale * (0.3 + 1.2 / (1 + np.exp(-(ALTITUDES - 12) / 3))) - 0.05


def profile_shape(scale, unit):
    peak = 4.0e9 if unit == 1 else 6.0e-9
    return scale * peak * np.exp(-((ALTITUDES - 26) / 8) ** 2)


@pytest.fixture
def series():
    """Twilight pairs over several months with a gap, and both table signs."""
    years = [2013, 2013, 2013, 2013, 2013, 2013, 2014, 2016]
    days = [15.27083, 15.72917, 16.27431, 100.75, 101.25, 180.5, 1.0, 366.5]
    return years, days


def make_values(n, unit, seed=7):
    rng = np.random.default_rng(seed)
    kernels = np.array([kernel_shape(s) for s in rng.uniform(0.6, 1.4, n)])
    profiles = np.array([profile_shape(s, unit) for s in rng.uniform(0.5, 2.0, n)])
    return kernels, profiles


@pytest.fixture
def result_dir(tmp_path, series):
    """A folder with a consistent pair of result files in number densities."""
    years, days = series
    kernels, profiles = make_values(len(years), 1)
    result_writer.write_pair(tmp_path, years, days, kernels, profiles)
    return tmp_path


@pytest.fixture
def doctest_namespace(tmp_path, monkeypatch, series):
    """What the package's docstring examples see (pytest --doctest-modules
    python/no2avk -p conftest): numpy as np, and a working folder of their
    own holding a station's result files as my_station/, so that an example
    reads and writes files as a user would, never in the source tree."""
    years, days = series
    station = tmp_path / "my_station"
    station.mkdir()
    result_writer.write_pair(station, years, days, *make_values(len(years), 1))
    monkeypatch.chdir(tmp_path)
    return {"np": np}


@pytest.fixture
def real_tool_given():
    """For the tests that need the tool and a station's inputs: they fail,
    never skip, without them."""
    if not (EXAMPLE and TOOL):
        pytest.fail("NO2AVK_EXAMPLE_DIR and NO2AVK_TOOL must name a generated station and the "
                    "tool (ctest -R python_companion_on_example sets them)")


def harp(tool, *args, cwd=None):
    """Run a HARP command-line tool and return its output; fails (never
    skips) when the tool is not installed, and when it reports an error."""
    path = shutil.which(tool)
    if path is None:
        pytest.fail(f"{tool} not found on PATH: the HARP checks need the command-line "
                    "tools of the Debian package harp (apt-get install harp)")
    done = subprocess.run([path, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, f"{tool} {' '.join(map(str, args))}:\n{done.stderr}{done.stdout}"
    return done.stdout


def write_model_product(path, datetime, profile_cm3):
    """A minimal correlative product: one NO2 profile per time at the station."""
    with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.Conventions = "HARP-1.0"
        nc.datetime_start, nc.datetime_stop = float(min(datetime)), float(max(datetime))
        nc.createDimension("time", len(datetime))
        nc.createDimension("vertical", 60)
        nc.createDimension("independent_2", 2)
        z = np.arange(60) + 0.5
        for name, dims, units, values in (
                ("datetime", ("time",), "days since 2000-01-01", datetime),
                ("latitude", ("time",), "degree_north", np.full(len(datetime), 45.5)),
                ("longitude", ("time",), "degree_east", np.full(len(datetime), 6.25)),
                ("altitude", ("vertical",), "km", z),
                ("altitude_bounds", ("vertical", "independent_2"), "km",
                 np.stack([z - 0.5, z + 0.5], axis=1)),
                ("NO2_number_density", ("time", "vertical"), "molec/cm3", profile_cm3)):
            var = nc.createVariable(name, "f8", dims)
            var.units = units
            var[...] = values
