"""The HARP export, judged by the HARP command-line tools themselves.

Every check here runs harpcheck, harpdump, harpconvert or harpcollocate on an
exported product.  A missing tool fails the test with the tool's name: these
checks must never pass because there was nothing to run.
"""

import datetime as dt
import os
import re
from fractions import Fraction

import netCDF4
import numpy as np
import pytest

import no2avk
import result_writer as rw
from conftest import harp, make_values, write_model_product

LAYER_CM = 1.0e5      # one layer of 1 km in cm


def test_a_missing_harp_tool_fails_with_its_name(monkeypatch):
    monkeypatch.setenv("PATH", "")
    with pytest.raises(pytest.fail.Exception, match="harpcheck not found"):
        harp("harpcheck", "x.nc")


def export(directory, years, days, unit, latitude=45.5, longitude=6.25, wavelength=437.0,
           kernels=None, profiles=None, out=None):
    """Result files written like the tool writes them, exported with `harp`
    to `out` (default: station.nc beside them)."""
    k, p = make_values(len(years), unit)
    kernels = k if kernels is None else kernels
    profiles = p if profiles is None else profiles
    rw.write_pair(directory, years, days, kernels, profiles, latitude=latitude,
                  longitude=longitude, wavelength=wavelength, unit=unit)
    out = directory / "station.nc" if out is None else out
    assert no2avk.main(["harp", str(directory), "-o", str(out)]) == 0
    return out


def printed_profiles(directory):
    """The profile values as printed, read field by field from the text."""
    lines = (directory / no2avk.PROFILE_FILE).read_bytes().decode("latin-1").split("\r\n")
    return np.array([[rw.parse_field(line[28 + 11 * k:38 + 11 * k]) for k in range(60)]
                     for line in lines[5:] if line])


def harp_round_trip(src, tmp_path, operations=None):
    """The product as HARP imports it (after `operations`), written back by HARP."""
    out = tmp_path / "harp_written.nc"
    args = ["-f", "netcdf"] + (["-a", operations] if operations else []) + [src, out]
    harp("harpconvert", *args)
    with netCDF4.Dataset(out) as nc:
        nc.set_auto_mask(False)
        return {name: nc[name][...] for name in nc.variables}


@pytest.mark.parametrize("unit", [0, 1])
def test_harpcheck_accepts_the_export(tmp_path, series, unit):
    out = export(tmp_path, *series, unit)
    report = harp("harpcheck", out)
    assert re.search(r"import: .*time=8, vertical=60.*\[OK\]", report), report
    with netCDF4.Dataset(out) as nc:
        assert nc.file_format == "NETCDF3_64BIT_OFFSET"
        assert nc.Conventions == "HARP-1.0"


def _listing(text):
    """harpdump -l variable lines as {name: (type, dimensions, unit)}."""
    found = {}
    for line in text.splitlines():
        m = re.fullmatch(r"\s+(\w+) (\w+)(?: \{([^}]*)\})?(?: \[([^\]]*)\])?", line)
        if m:
            found[m[2]] = (m[1], m[3] or "", m[4])
    return found


PROFILE_DIMENSIONS = "time = 8, vertical = 60"
NUMBER_DENSITY_APRIORI = {
    "NO2_number_density_apriori": ("double", PROFILE_DIMENSIONS, "molec/cm3")}


# A mixing-ratio run carries its a priori as a number density too, so that
# HARP's smoothing uses it.
@pytest.mark.parametrize("unit, apriori, apriori_unit, also", [
    (1, "NO2_number_density_apriori", "molec/cm3", {}),
    (0, "NO2_volume_mixing_ratio_apriori", "ppv", NUMBER_DENSITY_APRIORI),
])
def test_harpdump_lists_harp_names_dimensions_and_units(tmp_path, series, unit, apriori,
                                                         apriori_unit, also):
    out = export(tmp_path, *series, unit)
    profile = PROFILE_DIMENSIONS
    assert _listing(harp("harpdump", "-l", out)) == {
        **also,
        "pressure": ("double", "vertical = 60", "hPa"),
        "temperature": ("double", "vertical = 60", "K"),
        "datetime": ("double", "time = 8", "days since 2000-01-01"),
        "latitude": ("double", "", "degree_north"),
        "longitude": ("double", "", "degree_east"),
        "sensor_latitude": ("double", "", "degree_north"),
        "sensor_longitude": ("double", "", "degree_east"),
        "altitude": ("double", "vertical = 60", "km"),
        "altitude_bounds": ("double", "vertical = 60, 2", "km"),
        "NO2_column_number_density_avk": ("double", profile, ""),
        apriori: ("double", profile, apriori_unit),
        "wavelength": ("double", "", "nm"),
        "index": ("int32", "time = 8", None),
        "twilight": ("int8", "time = 8", None),
    }


def test_values_as_harp_reads_them(tmp_path, series, capsys):
    kernels, profiles = make_values(8, 0)
    kernels[3, 17] = np.inf              # printed as asterisks
    out = export(tmp_path, *series, 0, latitude=-78.25, longitude=-105.3,
                 wavelength=512.5, kernels=kernels, profiles=profiles)
    assert capsys.readouterr().err.splitlines() == [
        f"no2avk.py: warning: {tmp_path / no2avk.KERNEL_FILE}: 1 field(s) too wide for their "
        "columns (asterisks) read as NaN; first at line 9, column 216"]
    got = harp_round_trip(out, tmp_path)
    assert (float(got["latitude"]), float(got["longitude"])) == (-78.25, -105.3)
    assert (float(got["sensor_latitude"]), float(got["sensor_longitude"])) == (-78.25, -105.3)
    assert float(got["wavelength"]) == 512.5
    np.testing.assert_array_equal(got["altitude"], np.arange(60) + 0.5)
    np.testing.assert_array_equal(got["altitude_bounds"],
                                  np.stack([np.arange(60.0), np.arange(60.0) + 1], axis=1))
    np.testing.assert_array_equal(got["index"], np.arange(8))
    printed_kernels = np.array([[rw.parse_field(rw.exponent_field(v)) for v in row]
                                for row in kernels])
    np.testing.assert_array_equal(got["NO2_column_number_density_avk"], printed_kernels)
    assert np.isnan(got["NO2_column_number_density_avk"][3, 17])
    np.testing.assert_array_equal(got["NO2_volume_mixing_ratio_apriori"],
                                  printed_profiles(tmp_path))


def _dumped(text, name):
    """The values harpdump -d prints for a variable."""
    m = re.search(rf"^{name} = (.*)$", text, re.M)
    assert m, text
    return m[1]


def test_twilight_is_harps_enumeration_with_the_unknown_missing(tmp_path):
    # Before and after local noon at 6.25 degrees east, and a day too wide to print.
    days = [172 + 11.0 / 24, 172 + 12.0 / 24, 1e7, 15.72917]
    out = export(tmp_path, [2013] * 4, days, 1)
    assert re.search(r"import: .*time=4.*\[OK\]", harp("harpcheck", out))
    dump = harp("harpdump", "-d", out)
    assert 'enum = "sunrise" (0), "sunset" (1)' in dump
    assert _dumped(dump, "twilight") == "0, 1, -1, 1"
    # HARP selects by the labels; the unknown one is neither.
    sunsets = harp_round_trip(out, tmp_path, 'twilight == "sunset"')
    assert sunsets["index"].tolist() == [1, 3]
    sunrises = harp_round_trip(out, tmp_path, 'twilight == "sunrise"')
    assert sunrises["index"].tolist() == [0]


def test_datetime_is_year_plus_fractional_day(tmp_path):
    years = [1998, 2000, 2000, 2013, 2016, 2016, 2100]
    days = [365.99999, 1.0, 0.5, 100.75, 60.5, 366.5, 32.00001]
    out = export(tmp_path, years, days, 1)
    # Exact: the printed decimal day, rounded once to a double.
    expected = [float((dt.date(y, 1, 1) - dt.date(2000, 1, 1)).days + Fraction(f"{d:.5f}") - 1)
                for y, d in zip(years, days)]
    got = harp_round_trip(out, tmp_path)["datetime"]
    assert got.tolist() == expected
    # HARP's own unit conversion agrees on what the numbers mean.
    seconds = harp_round_trip(out, tmp_path, "derive(datetime {time} [s since 2016-01-01])")
    np.testing.assert_allclose(seconds["datetime"][4:6], [59.5 * 86400, 365.5 * 86400],
                               rtol=0, atol=1e-6)
    with netCDF4.Dataset(out) as nc:
        assert (nc.datetime_start, nc.datetime_stop) == (min(expected), max(expected))


def test_derived_apriori_column_is_the_printed_profile_sum_times_1_km(tmp_path, series):
    out = export(tmp_path, *series, 1)
    got = harp_round_trip(
        out, tmp_path, "derive(NO2_column_number_density_apriori {time} [molec/cm2])")
    expected = printed_profiles(tmp_path).sum(axis=1) * LAYER_CM
    np.testing.assert_allclose(got["NO2_column_number_density_apriori"], expected, rtol=1e-9)


def test_collocation_with_itself_pairs_every_measurement_with_itself(tmp_path, series):
    out = export(tmp_path, *series, 0)
    csv = tmp_path / "collocation.csv"
    harp("harpcollocate", "-d", "datetime 1 [s]", "-d", "point_distance 1 [km]",
         out, out, csv)
    rows = csv.read_text().splitlines()
    assert rows[0].startswith("collocation_index,source_product_a,index_a,"
                              "source_product_b,index_b")
    pairs = [tuple(int(x) for x in (r.split(",")[2], r.split(",")[4])) for r in rows[1:]]
    assert pairs == [(i, i) for i in range(8)]


def test_harp_smooths_a_model_profile_with_kernel_and_apriori(tmp_path, series):
    # The kernels' dataset folder holds the HARP product and nothing else.
    station = tmp_path / "station"
    station.mkdir()
    out = export(tmp_path, *series, 1, out=station / "station.nc")
    datetime = harp_round_trip(out, tmp_path)["datetime"]
    model = np.tile(2.0e9 * np.exp(-(((np.arange(60) + 0.5) - 24) / 7) ** 2), (8, 1))
    write_model_product(tmp_path / "model.nc", datetime, model)
    csv = tmp_path / "collocation.csv"
    harp("harpcollocate", "-d", "datetime 1 [s]", tmp_path / "model.nc", out, csv)
    smoothed = harp_round_trip(
        tmp_path / "model.nc", tmp_path,
        f'collocate_left("{csv}"); derive_smoothed_column(NO2_column_number_density '
        f'{{time}} [molec/cm2], altitude [km], "{csv}", b, "{station}")')
    with netCDF4.Dataset(out) as nc:
        kernel = nc["NO2_column_number_density_avk"][...]
        apriori = nc["NO2_number_density_apriori"][...]
    # The column the station would see: a-priori column plus the kernel's
    # response to the departure from the a priori.
    expected = ((apriori + kernel * (model - apriori)) * LAYER_CM).sum(axis=1)
    np.testing.assert_allclose(smoothed["NO2_column_number_density"], expected, rtol=1e-9)


def test_series_without_measurements_is_refused_and_nothing_written(tmp_path):
    rw.write_pair(tmp_path, [], [], [], [], unit=1)
    out = tmp_path / "station.nc"
    out.write_bytes(b"earlier")
    with pytest.raises(ValueError, match="no measurements"):
        no2avk.write_harp(no2avk.read_directory(str(tmp_path)), out)
    assert out.read_bytes() == b"earlier"
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["station.nc", no2avk.KERNEL_FILE, no2avk.PROFILE_FILE, "input_file_no2_avk.dat"])
