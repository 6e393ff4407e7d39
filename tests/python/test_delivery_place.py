"""The station's place in the delivered files, through the command itself:
the parameter file's values to the last digit in the GEOMS file and the
HARP product, the Sun computed there, and the cases where the parameter
file cannot give the place."""

import os
import subprocess
import sys
import warnings

import h5py
import netCDF4
import numpy as np
import pytest

import result_writer as rw
from conftest import ANY_SUN, SCRIPT, make_values
from no2avk.metadata import example

# An Alpine station: the headers print 46.55 and 7.98.
LAT, LON, ALT = 46.5475, 7.9842, 3580.0
YEARS = [2013] * 6
# Twilights and a midday, where a wrong place moves the Sun the most.
DAYS = [15.30208, 15.69792, 100.21875, 100.80208, 172.5, 355.67361]


def run(*args, cwd):
    return subprocess.run([sys.executable, SCRIPT, *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=120)


@pytest.fixture
def alpine(tmp_path):
    kernels, profiles = make_values(len(DAYS), 1)
    rw.write_pair(tmp_path, YEARS, DAYS, kernels, profiles, latitude=LAT, longitude=LON)
    (tmp_path / "columns.txt").write_text(
        "year day column random systematic\n"
        + "".join(f"{y} {d:.5f} 3.1e15 9e13 2.5e14\n" for y, d in zip(YEARS, DAYS)))
    (tmp_path / "meta.toml").write_text(
        example().replace("ALTITUDE_INSTRUMENT = 650.0", f"ALTITUDE_INSTRUMENT = {ALT}"))
    return tmp_path


def export(folder, command):
    out = folder / ("out.h5" if command == "geoms" else "out.nc")
    extra = ["--metadata", "meta.toml"] if command == "geoms" else []
    done = run(command, ".", "--columns", "columns.txt", *ANY_SUN, *extra, "-o", out.name,
               cwd=folder)
    return done, out


def astropy_zenith(mjd2k, lat, lon, alt):
    from astropy.utils import iers
    iers.conf.auto_download = False
    import astropy.units as u
    from astropy.coordinates import AltAz, EarthLocation, get_sun
    from astropy.time import Time

    t = Time(51544.0 + np.asarray(mjd2k), format="mjd", scale="utc")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        frame = AltAz(obstime=t, location=EarthLocation.from_geodetic(lon * u.deg, lat * u.deg,
                                                                      alt * u.m),
                      pressure=0 * u.hPa)
        return 90.0 - get_sun(t).transform_to(frame).alt.deg


def test_geoms_and_harp_carry_the_parameter_files_place_and_its_sun(alpine):
    done, out = export(alpine, "geoms")
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    with h5py.File(out, "r") as f:
        assert f["LATITUDE.INSTRUMENT"][0] == LAT
        assert f["LONGITUDE.INSTRUMENT"][0] == LON
        when = f["DATETIME"][:]
        zenith = f["ANGLE.SOLAR_ZENITH.ASTRONOMICAL"][:]
    # A second astronomy library at the exact place, to 0.001 degree; at the
    # headers' rounded place it differs by more, so the test tells the two.
    assert np.abs(zenith - astropy_zenith(when, LAT, LON, ALT)).max() < 1e-3
    assert np.abs(zenith - astropy_zenith(when, 46.55, 7.98, ALT)).max() > 1e-3

    done, out = export(alpine, "harp")
    assert done.returncode == 0, done.stderr
    with netCDF4.Dataset(out) as nc:
        for name, value in (("latitude", LAT), ("longitude", LON),
                            ("sensor_latitude", LAT), ("sensor_longitude", LON)):
            assert np.all(nc[name][...] == value), name
        # Without the metadata the product's Sun is seen from sea level:
        # 3.6 km lower moves it by microdegrees.
        np.testing.assert_allclose(np.sort(nc["solar_zenith_angle"][:]), np.sort(zenith),
                                   rtol=0, atol=1e-5)


def change_latitude(folder, text):
    path = folder / "input_file_no2_avk.dat"
    lines = path.read_text().split("\n")
    lines[5] = text
    path.write_text("\n".join(lines))


PLACE_CASES = [
    # what, change to the folder, status, what stderr says (one line)
    ("parameter file changed after the run",
     lambda d: change_latitude(d, "47.5475"), 2,
     ["input_file_no2_avk.dat:6", "47.55"]),
    ("parameter file not a number",
     lambda d: change_latitude(d, "46.5x"), 2,
     ["input_file_no2_avk.dat:6", "46.5x"]),
    ("parameter file missing",
     lambda d: os.remove(d / "input_file_no2_avk.dat"), 0,
     ["warning", "two decimals"]),
]


@pytest.mark.parametrize("command", ["geoms", "harp"])
@pytest.mark.parametrize("what, change, status, words", PLACE_CASES,
                         ids=[c[0] for c in PLACE_CASES])
def test_the_place_when_the_parameter_file_cannot_give_it(alpine, command, what, change,
                                                          status, words):
    change(alpine)
    before = sorted(os.listdir(alpine))
    done, out = export(alpine, command)
    assert done.returncode == status, done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    for word in words:
        assert word in lines[0], lines[0]
    if status:
        assert sorted(os.listdir(alpine)) == before          # nothing written
        return
    if command == "geoms":
        with h5py.File(out, "r") as f:
            assert f["LATITUDE.INSTRUMENT"][0] == 46.55
    else:
        with netCDF4.Dataset(out) as nc:
            assert np.all(nc["sensor_latitude"][...] == 46.55)
