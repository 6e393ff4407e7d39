import math
import re
import warnings

import numpy as np
import pytest

import no2avk
import result_writer as rw
from conftest import make_values


def read(directory):
    return no2avk.read_directory(str(directory))


# Values chosen for the corners of the exponent field: signs, zero, rounding
# that carries into the next power of ten, three-digit exponents.
EDGE_VALUES = [1.234, -0.01234, 12345.6, 0.99996, 0.0, -0.5, 2.5e-9, 1.234e-105,
               -9.876e120, 1e-99, 9.99951e98, 4.0e9,
               1.5e-19, -3.3e-20, 7.7e25, 8.8e26, 6.02214e23, 1.0e-300]


@pytest.mark.parametrize("unit, units, long_name", [
    (1, "molec cm-3", "NO2 number density"),
    (0, "mol mol-1", "NO2 volume mixing ratio"),
])
def test_values_round_trip_to_printed_precision(tmp_path, series, unit, units, long_name):
    years, days = series
    kernels, profiles = make_values(len(years), unit)
    kernels[0, :len(EDGE_VALUES)] = EDGE_VALUES
    profiles[1, -len(EDGE_VALUES):] = EDGE_VALUES
    # Sweeps over the powers of ten, where conversion short cuts go wrong.
    kernels[2] = [(1 + 0.1371 * (i % 7)) * 10.0 ** (i - 30) for i in range(60)]
    profiles[3] = [-(9.87 - 0.77 * (i % 11)) * 10.0 ** (2 * i - 60) for i in range(60)]
    rw.write_pair(tmp_path, years, days, kernels, profiles,
                  latitude=-12.34, longitude=179.99, wavelength=550.0, unit=unit)
    ds = read(tmp_path)

    assert dict(ds.sizes) == {"time": len(years), "altitude": 60, "bnds": 2}
    np.testing.assert_array_equal(ds.altitude, np.arange(60) + 0.5)
    for name, original in (("kernel", kernels), ("profile", profiles)):
        printed = np.array([[rw.parse_field(rw.exponent_field(v)) for v in row]
                            for row in original])
        got = ds[name].values
        # Exactly the printed number, and that is the original to 4 digits.
        np.testing.assert_array_equal(got, printed)
        np.testing.assert_allclose(got, original, rtol=5e-4, atol=0)
    np.testing.assert_array_equal(ds.year, years)
    np.testing.assert_allclose(ds.fractional_day, days, rtol=0, atol=5e-6)
    assert ds.attrs["station_latitude"] == -12.34
    assert ds.attrs["station_longitude"] == 179.99
    assert ds.attrs["wavelength"] == 550.0
    assert ds.kernel.attrs["units"] == "1"
    assert ds.profile.attrs["units"] == units
    assert ds.profile.attrs["long_name"] == long_name


@pytest.mark.parametrize("year, day, expected", [
    (2013, 1.0, "2013-01-01T00:00:00.000"),
    (2013, 32.25, "2013-02-01T06:00:00.000"),
    (2013, 100.75, "2013-04-10T18:00:00.000"),
    (2016, 60.0, "2016-02-29T00:00:00.000"),
    (2016, 366.5, "2016-12-31T12:00:00.000"),
    (2015, 366.5, "2016-01-01T12:00:00.000"),
    (2013, 0.5, "2012-12-31T12:00:00.000"),
    (2013, -0.5, "2012-12-30T12:00:00.000"),
    (2014, 1.00001, "2014-01-01T00:00:00.864"),
    (2014, 200.12345, "2014-07-19T02:57:46.080"),
])
def test_time_is_utc_from_year_and_fractional_day(tmp_path, year, day, expected):
    kernels, profiles = make_values(1, 1)
    rw.write_pair(tmp_path, [year], [day], kernels, profiles)
    ds = read(tmp_path)
    assert np.datetime_as_string(ds.time.values[0], unit="ms") == expected


@pytest.mark.parametrize("latitude, longitude, wavelength, width", [
    (45.5, 6.25, 437.0, 42),
    (-0.5, -99.99, 350.0, 42),
    (-90.0, -105.3, 549.99, 43),     # a longitude below -100 takes 7 characters
    (90.0, -180.0, 380.0, 43),
])
def test_header_values_in_6_and_7_character_fields(tmp_path, latitude, longitude,
                                                   wavelength, width):
    kernels, profiles = make_values(1, 1)
    paths = rw.write_pair(tmp_path, [2013], [100.5], kernels, profiles,
                          latitude, longitude, wavelength)
    with open(paths[0], "rb") as f:
        assert len(f.read().split(b"\r\n")[2]) == width
    ds = read(tmp_path)
    assert (ds.attrs["station_latitude"], ds.attrs["station_longitude"],
            ds.attrs["wavelength"]) == (latitude, longitude, wavelength)


def test_asterisk_fields_are_nan_with_one_warning_per_file(tmp_path, series):
    years, days = series
    days = list(days)
    days[2] = 12345678.0          # too wide for F12.5
    kernels, profiles = make_values(len(years), 1)
    kp, pp = rw.write_pair(tmp_path, years, days, kernels, profiles, latitude=1000.0)
    with open(kp, "rb") as f:
        lines = f.read().split(b"\r\n")
    col = 27 + 11 * 4 + 1         # value 5 of the fourth record
    lines[8] = lines[8][:col] + b"*" * 10 + lines[8][col + 10:]
    with open(kp, "wb") as f:
        f.write(b"\r\n".join(lines))

    with pytest.warns(no2avk.ResultFileWarning) as caught:
        ds = read(tmp_path)
    messages = [str(w.message) for w in caught]
    assert any("2 field(s)" in m and "line 8" in m for m in messages), messages
    assert any("station_latitude" in m for m in messages), messages
    assert math.isnan(ds.attrs["station_latitude"])
    assert np.isnan(ds.fractional_day.values[2]) and np.isnat(ds.time.values[2])
    nan = np.isnan(ds.kernel.values)
    assert nan.sum() == 1 and nan[3, 4]
    assert not np.isnan(ds.profile.values).any()
    assert not np.isnan(np.delete(ds.fractional_day.values, 2)).any()


def test_headers_only_give_an_empty_time_axis(tmp_path):
    rw.write_pair(tmp_path, [], [], [], [], unit=0)
    ds = read(tmp_path)
    assert dict(ds.sizes) == {"time": 0, "altitude": 60, "bnds": 2}
    assert ds.kernel.shape == (0, 60)
    assert ds.profile.attrs["units"] == "mol mol-1"


def test_large_file_reports_faults_and_asterisks_at_their_own_line(tmp_path):
    # Records are checked in blocks; a fault far down must keep its line number.
    kernels, profiles = make_values(1, 1)
    kp, pp = rw.write_pair(tmp_path, [2013], [100.5], kernels, profiles)
    n = 25_003
    for path in (kp, pp):
        with open(path, "rb") as f:
            lines = f.read().split(b"\r\n")
        lines = lines[:5] + lines[5:6] * n + [b""]
        with open(path, "wb") as f:
            f.write(b"\r\n".join(lines))
    with open(kp, "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[5 + 24_000] = lines[5 + 24_000][:28] + b"*" * 10 + lines[5 + 24_000][38:]
    with open(kp, "wb") as f:
        f.write(b"\r\n".join(lines))
    with pytest.warns(no2avk.ResultFileWarning, match="line 24006, column 29"):
        ds = read(tmp_path)
    assert ds.sizes["time"] == n
    assert np.isnan(ds.kernel.values[24_000, 0])
    assert np.isnan(ds.kernel.values).sum() == 1

    lines[5 + 24_100] = lines[5 + 24_100][:28] + b"0.1234X+01" + lines[5 + 24_100][38:]
    with open(kp, "wb") as f:
        f.write(b"\r\n".join(lines))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", no2avk.ResultFileWarning)
        with pytest.raises(no2avk.ResultFileError) as err:
            read(tmp_path)
    assert err.value.line == 24_106


# --- malformed files ------------------------------------------------------

def _lines(data):
    return data.split(b"\r\n")


def on_line(n, change):
    def mutate(data):
        lines = _lines(data)
        lines[n - 1] = change(lines[n - 1])
        return b"\r\n".join(lines)
    return mutate


def set_text(n, column, text):
    """Overwrite line n from 1-based column on."""
    text = text.encode("latin-1")
    return on_line(n, lambda l: l[:column - 1] + text + l[column - 1 + len(text):])


def replace_line(n, text):
    return on_line(n, lambda l: text.encode("latin-1"))


def utf8_degree(line):
    return line.decode("latin-1").encode("utf-8")


def lf_ending(n):
    def mutate(data):
        lines = _lines(data)
        lines[n - 1:n + 1] = [lines[n - 1] + b"\n" + lines[n]]
        return b"\r\n".join(lines)
    return mutate


def drop_last_record(data):
    lines = _lines(data)
    return b"\r\n".join(lines[:-2] + [b""])


# (case, file to damage, damage, message pattern, line in the error)
MALFORMED = [
    ("kernel title", "kernel", replace_line(1, "% NO2 column averaging kernel"),
     "expected title", 1),
    ("profile title", "profile", replace_line(1, "% NO2 profiles"), "expected title", 1),
    ("unknown profile unit", "profile",
     replace_line(5, rw.PROFILE_COLUMNS.format("ppb")), "unit: molec/cm3", 5),
    ("kernel column title", "kernel",
     replace_line(5, rw.KERNEL_COLUMNS.replace("step 1km", "step 2km")), "column title", 5),
    ("profile column title without parenthesis", "profile",
     on_line(5, lambda l: l[:-1]), "unit: molec/cm3", 5),
    ("degree sign in UTF-8", "kernel", on_line(2, utf8_degree), "0xB0", 2),
    ("latitude field of 5", "kernel", set_text(2, 37, "45.50"), "6-character", 2),
    ("latitude with 3 decimals", "kernel", on_line(2, lambda l: l[:36] + b"45.500"),
     "6-character", 2),
    ("7-character latitude", "kernel", on_line(2, lambda l: l[:36] + b"-105.30"),
     "6-character", 2),
    ("7-character positive longitude", "kernel", on_line(3, lambda l: l[:36] + b"1105.30"),
     "6-character", 3),
    ("wavelength with trailing blank", "kernel", on_line(4, lambda l: l + b" "),
     "6-character", 4),
    ("label spacing", "profile", on_line(4, lambda l: l[:17] + l[18:] + b"0"),
     "expected a line starting", 4),
    ("headers disagree", "profile", set_text(2, 37, " 45.60"), "differs from the kernel", 2),
    ("LF line ends", "kernel", lambda d: d.replace(b"\r\n", b"\n"), "LF alone", 1),
    ("LF ending one record", "kernel", lf_ending(7), "LF alone", 7),
    ("record one short", "kernel", on_line(8, lambda l: l[:-1]), "686 characters", 8),
    ("trailing blank on record", "profile", on_line(6, lambda l: l + b" "),
     "688 characters", 6),
    ("blank line at end", "kernel", lambda d: d + b"\r\n", "empty line", 14),
    ("last line without line end", "profile", lambda d: d[:-2], "no line end", 13),
    ("stray CR in record", "kernel", set_text(9, 40, "\r"), "carriage return", 9),
    ("header cut short", "kernel", lambda d: b"\r\n".join(_lines(d)[:3] + [b""]),
     "ends after 3 lines", None),
    ("empty file", "profile", lambda d: b"", "ends after 0 lines", None),
    ("year left-aligned", "kernel", set_text(6, 1, "2013  "), "columns 1-6", 6),
    ("year as decimal", "kernel", set_text(6, 1, "2013.0"), "columns 1-6", 6),
    ("no blank after year", "kernel", set_text(10, 7, "0"), "column 7", 10),
    ("day with 4 decimals", "kernel", set_text(7, 8, "     15.7292"), "columns 8-19", 7),
    ("text in the 8-blank gap", "profile", set_text(11, 23, "x"), "columns 20-27", 11),
    ("five-digit mantissa", "kernel", set_text(6, 29, "0.12345E+1"), "columns 29-38", 6),
    ("lower-case exponent letter", "profile", set_text(12, 29 + 11 * 59, "0.1234e+01"),
     "columns 678-687", 12),
    ("letter O for zero", "kernel", set_text(13, 29 + 11 * 7, "0.1234E+0O"),
     "columns 106-115", 13),
    ("mantissa without point", "kernel", set_text(6, 29, "0012340E+1"), "columns 29-38", 6),
    ("fields run together", "kernel", set_text(7, 28 + 11 * 5, "1"), "column 83", 7),
    ("tab as separator", "profile", set_text(8, 28, "\t"), "column 28", 8),
    ("partly starred field", "kernel", set_text(9, 29, "*****E+01"), "columns 29-38", 9),
    ("other day in profile file", "profile", set_text(9, 8, "   100.76000"),
     "differ from", 9),
    ("other year in profile file", "profile", set_text(12, 1, "  2015"), "differ from", 12),
    ("one record fewer", "profile", drop_last_record, "7 measurement records", None),
    ("value fault before year fault", "kernel",
     lambda d: set_text(9, 1, "2013  ")(set_text(7, 40, "x")(d)), "columns 40-49", 7),
    ("year fault before value fault", "kernel",
     lambda d: set_text(9, 40, "x")(set_text(7, 1, "2013  ")(d)), "columns 1-6", 7),
]


@pytest.mark.parametrize("which, damage, pattern, line",
                         [case[1:] for case in MALFORMED], ids=[case[0] for case in MALFORMED])
def test_malformed_files_are_refused(result_dir, which, damage, pattern, line):
    name = rw_name(which)
    path = result_dir / name
    path.write_bytes(damage(path.read_bytes()))
    with pytest.raises(no2avk.ResultFileError, match=re.escape(pattern)) as err:
        read(result_dir)
    assert err.value.line == line
    assert err.value.path.endswith(name)


def rw_name(which):
    return {"kernel": no2avk.KERNEL_FILE, "profile": no2avk.PROFILE_FILE}[which]


def test_swapped_files_are_named_as_such(result_dir):
    k = result_dir / no2avk.KERNEL_FILE
    p = result_dir / no2avk.PROFILE_FILE
    kb, pb = k.read_bytes(), p.read_bytes()
    k.write_bytes(pb)
    p.write_bytes(kb)
    with pytest.raises(no2avk.ResultFileError, match="swapped") as err:
        read(result_dir)
    assert err.value.line == 1


def test_untouched_fixture_is_accepted(result_dir, series):
    # The malformation table only means something if its base file is good.
    ds = read(result_dir)
    assert ds.sizes["time"] == len(series[0])
