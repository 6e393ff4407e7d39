#!/usr/bin/python3
"""Read, convert and plot the result files of no2avk.

no2avk writes two fixed-column text files for a twilight NO2 time series:
"no2_avk_output.dat" (one column averaging kernel per measurement) and
"no2_prof_output.dat" (the NO2 profile that belongs to it), both on 60
layers of 1 km from the ground to 60 km.  This module reads the pair into
an xarray.Dataset and, as a command, turns it into a CF NetCDF-4 file, a
HARP product (netCDF-3, for collocation and smoothing with the HARP tools)
or a quick-look figure:

    no2avk.py netcdf [DIR] -o OUT.nc
    no2avk.py harp   [DIR] -o OUT.nc
    no2avk.py plot   [DIR] -o OUT.png [--pick N ...]

As a module:

    from no2avk import read_results
    ds = read_results("no2_avk_output.dat", "no2_prof_output.dat")

The reader is strict on purpose: a file whose header or column layout is
not the one no2avk writes is refused with ResultFileError rather than read
into silently shifted numbers.
"""

import argparse
import datetime as _dt
import errno
import os
import re
import sys
import warnings

import numpy as np
import xarray as xr

__all__ = [
    "KERNEL_FILE",
    "PROFILE_FILE",
    "ResultFileError",
    "ResultFileWarning",
    "read_results",
    "read_directory",
    "write_netcdf",
    "write_harp",
    "make_figure",
    "plot_results",
    "main",
]

KERNEL_FILE = "no2_avk_output.dat"
PROFILE_FILE = "no2_prof_output.dat"

LAYERS = 60
ALTITUDE_KM = np.arange(LAYERS, dtype=np.float64) + 0.5
# Layer edges, one row per layer: 0-1 km ... 59-60 km.
ALTITUDE_BOUNDS_KM = np.stack([ALTITUDE_KM - 0.5, ALTITUDE_KM + 0.5], axis=1)

# The files are Latin-1: the degree sign in the labels is the single byte 0xB0.
ENCODING = "latin-1"
EOL = b"\r\n"

KERNEL_TITLE = "% NO2 column averaging kernels"
PROFILE_TITLE = "% NO2 profiles corresponding to averaging kernels"
HEADER_LABELS = (
    ("station_latitude", "% Latitude (\u00b0)                    : "),
    ("station_longitude", "% Longitude (\u00b0)                   : "),
    ("wavelength", "% Wavelength (nm)                 : "),
)
KERNEL_COLUMNS = ("% Year  Fractional day    NO2 column AVK "
                  "(altitude range: 0.5-59.5km/step 1km)")
_PROFILE_COLUMNS_HEAD = ("% Year  Fractional day    NO2 vertical profiles "
                         "(altitude range: 0.5-59.5km/step 1km; unit: ")
# Unit word of the profile title line -> (CF units, long_name, standard_name).
PROFILE_UNITS = {
    "molec/cm3": ("molec cm-3", "NO2 number density", None),
    "vmr": ("mol mol-1", "NO2 volume mixing ratio",
            "mole_fraction_of_nitrogen_dioxide_in_air"),
}
HEADER_LINES = 5

# A measurement record: I6 year, blank, F12.5 fractional day, 8 blanks,
# then 60 times a blank and a 10-character exponent field.
YEAR_COLS = slice(0, 6)
DAY_COLS = slice(7, 19)
STAMP_COLS = slice(0, 19)        # year and day: must agree between the files
FIRST_VALUE_COL = 27             # 0-based start of the first blank+value cell
CELL = 11
RECORD_LENGTH = FIRST_VALUE_COL + LAYERS * CELL   # 687
LINE_LENGTH = RECORD_LENGTH + len(EOL)

_HEADER_VALUE = re.compile(r" *-?\d+\.\d\d")
# Longitudes of -100 and below need a seventh character.
_WIDE_LONGITUDE = re.compile(r"-\d{3}\.\d\d")

# Five decimals of a day are a whole number of milliseconds (0.00001 d = 864 ms),
# so printed days convert to time stamps without rounding.
_MS_PER_DAY_UNIT = 864
# Range of datetime64[ns], the resolution xarray keeps time coordinates in.
_NS_MIN = np.datetime64("1678-01-01T00:00:00", "ms")
_NS_MAX = np.datetime64("2262-01-01T00:00:00", "ms")


class ResultFileError(ValueError):
    """A file that is not a no2avk result file, or a pair that does not match.

    ``path`` and ``line`` (1-based, or None) tell where the layout broke.
    """

    def __init__(self, path, line, message):
        self.path = os.fspath(path)
        self.line = line
        self.reason = message
        where = self.path if line is None else f"{self.path}:{line}"
        super().__init__(f"{where}: {message}")


class ResultFileWarning(UserWarning):
    """Something in a result file that is read, but deserves attention."""


# ---------------------------------------------------------------------------
# Reading


def _read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def _split_header(path, data):
    """Return the five header lines as text and the offset of the body."""
    lines = []
    pos = 0
    for number in range(1, HEADER_LINES + 1):
        end = data.find(b"\n", pos)
        if end < 0:
            if pos == len(data):
                raise ResultFileError(
                    path, None,
                    f"file ends after {number - 1} lines; a result file starts "
                    f"with {HEADER_LINES} header lines")
            raise ResultFileError(path, number,
                                  "line has no line end: the file is incomplete")
        if end == pos or data[end - 1:end] != b"\r":
            raise ResultFileError(
                path, number,
                "line ends with LF alone; result files have CR LF line ends "
                "(was the file converted to Unix line ends?)")
        raw = data[pos:end - 1]
        if b"\r" in raw:
            raise ResultFileError(path, number, "stray carriage return inside the line")
        lines.append(raw.decode(ENCODING))
        pos = end + 1
    return lines, pos


def _header_value(path, number, line, label, key):
    if not line.startswith(label):
        hint = ""
        if "\u00c2\u00b0" in line:
            hint = " (the degree sign is UTF-8 here; the tool writes the single byte 0xB0)"
        raise ResultFileError(path, number, f"expected a line starting {label!r}, "
                                            f"found {line!r}{hint}")
    field = line[len(label):]
    if len(field) == 6 and field == "******":
        warnings.warn(f"{path}:{number}: {key} was too wide for its field "
                      "(asterisks); read as NaN", ResultFileWarning, stacklevel=5)
        return float("nan")
    if len(field) == 6 and _HEADER_VALUE.fullmatch(field):
        return float(field)
    if key == "station_longitude" and _WIDE_LONGITUDE.fullmatch(field):
        return float(field)
    raise ResultFileError(path, number, f"expected a 6-character value with 2 decimals "
                                        f"after the label, found {field!r}")


def _parse_header(path, lines, title):
    if lines[0] != title:
        other = PROFILE_TITLE if title == KERNEL_TITLE else KERNEL_TITLE
        hint = ""
        if lines[0] == other:
            hint = " (kernel and profile files swapped?)"
        raise ResultFileError(path, 1, f"expected title {title!r}, found {lines[0]!r}{hint}")
    values = {}
    for offset, (key, label) in enumerate(HEADER_LABELS):
        values[key] = _header_value(path, offset + 2, lines[offset + 1], label, key)
    return values


def _profile_unit(path, line):
    if line.startswith(_PROFILE_COLUMNS_HEAD) and line.endswith(")"):
        word = line[len(_PROFILE_COLUMNS_HEAD):-1]
        if word in PROFILE_UNITS:
            return word
    raise ResultFileError(
        path, 5, "expected the profile column title ending 'unit: molec/cm3)' or "
                 f"'unit: vmr)', found {line!r}")


def _diagnose_body(path, body):
    """Find the first line of the body that breaks the record framing."""
    pos = 0
    number = HEADER_LINES
    while pos < len(body):
        number += 1
        end = body.find(b"\n", pos)
        if end < 0:
            raise ResultFileError(path, number,
                                  "last line has no line end: the file is incomplete")
        if body[end - 1:end] != b"\r" or end == pos:
            raise ResultFileError(path, number,
                                  "line ends with LF alone; result files have CR LF line ends")
        length = end - 1 - pos
        if b"\r" in body[pos:end - 1]:
            raise ResultFileError(path, number, "stray carriage return inside the line")
        if length != RECORD_LENGTH:
            what = "an empty line" if length == 0 else f"{length} characters"
            raise ResultFileError(
                path, number,
                f"{what}; a measurement record has exactly {RECORD_LENGTH}")
        pos = end + 1
    raise ResultFileError(path, None, "record framing broken")  # not reached


def _records(path, body):
    """The body as an (N, 687) byte array, one row per measurement record."""
    if len(body) % LINE_LENGTH:
        _diagnose_body(path, body)
    raw = np.frombuffer(body, dtype=np.uint8).reshape(-1, LINE_LENGTH)
    n = raw.shape[0]
    # With one CR and one LF per line, all of them at the line ends, no
    # record can hold a line break of its own.
    framed = (body.count(b"\r") == n and body.count(b"\n") == n
              and (raw[:, RECORD_LENGTH] == 13).all() and (raw[:, RECORD_LENGTH + 1] == 10).all())
    if not framed:
        _diagnose_body(path, body)
    return raw[:, :RECORD_LENGTH]


def _bad_record(path, row, col, width, text, expected):
    columns = f"column {col + 1}" if width == 1 else f"columns {col + 1}-{col + width}"
    raise ResultFileError(path, HEADER_LINES + 1 + row,
                          f"{columns}: expected {expected}, found {text!r}")


def _is_digit(a):
    # uint8 arithmetic wraps, so one comparison covers both ends of '0'..'9'.
    return (a - np.uint8(48)) <= 9


def _is_sign(a):
    return (a == 43) | (a == 45)


def _integer_field(c):
    """Right-aligned optional minus and digits in the byte columns c (N, w).

    Returns (ok, value, star): the field matches, its integer value, and
    whether it is all asterisks."""
    w = c.shape[1]
    blank = c == 32
    digit = _is_digit(c)
    pos = np.arange(w)
    first = np.argmax(~blank, axis=1)[:, None]
    minus = (c == 45) & (pos == first) & (pos < w - 1)
    ok = np.where(pos < first, blank, digit | minus).all(axis=1) & ~blank[:, -1]
    weights = 10 ** (w - 1 - pos).astype(np.int64)
    value = (np.where(digit, c - np.uint8(48), 0).astype(np.int64) * weights).sum(axis=1)
    value = np.where(minus.any(axis=1), -value, value)
    star = (c == 42).all(axis=1)
    return ok, value, star


def _parse_stamps(path, rec):
    """Year and fractional day of every record; asterisk fields give NaN.

    Returns years, days, the days in units of 0.00001, the asterisk fields,
    and the first fault as (row, raise-function) or None."""
    year_ok, year, year_star = _integer_field(rec[:, YEAR_COLS])
    int_ok, whole, day_star = _integer_field(rec[:, DAY_COLS.start:DAY_COLS.stop - 6])
    frac = rec[:, DAY_COLS.stop - 5:DAY_COLS.stop]
    frac_ok = _is_digit(frac).all(axis=1) & (rec[:, DAY_COLS.stop - 6] == 46)
    tenths = (((frac - np.uint8(48)).astype(np.int64))
              * 10 ** np.arange(4, -1, -1, dtype=np.int64)).sum(axis=1)
    negative = (rec[:, DAY_COLS.start:DAY_COLS.stop] == 45).any(axis=1)
    day_units = np.where(negative, whole * 100_000 - tenths, whole * 100_000 + tenths)
    day_star = (rec[:, DAY_COLS] == 42).all(axis=1)
    day_ok = int_ok & frac_ok
    gap_ok = (rec[:, DAY_COLS.stop:FIRST_VALUE_COL] == 32).all(axis=1)
    checks = [
        (YEAR_COLS.start, 6, year_ok | year_star,
         "the year as a right-aligned integer of 6 characters"),
        (YEAR_COLS.stop, 1, rec[:, YEAR_COLS.stop] == 32, "a blank"),
        (DAY_COLS.start, 12, day_ok | day_star,
         "the fractional day right-aligned in 12 characters with 5 decimals"),
        (DAY_COLS.stop, FIRST_VALUE_COL - DAY_COLS.stop, gap_ok, "8 blanks"),
    ]
    fault = None
    bad_rows = ~np.logical_and.reduce([ok for _, _, ok, _ in checks])
    if bad_rows.any():
        row = int(np.argmax(bad_rows))
        col, width, _, expected = next(c for c in checks if not c[2][row])
        text = rec[row, col:col + width].tobytes().decode(ENCODING)
        fault = (row, lambda: _bad_record(path, row, col, width, text, expected))
    years = np.where(year_star, np.nan, year.astype(np.float64))
    # An exact integer over a power of ten: rounded once, as float() would.
    days = np.where(day_star, np.nan, day_units / 100_000.0)
    stars = ([(int(r), YEAR_COLS.start) for r in np.flatnonzero(year_star)]
             + [(int(r), DAY_COLS.start) for r in np.flatnonzero(day_star)])
    return years, days, day_units, stars, fault


# Powers of ten that are exact doubles: a 4-digit mantissa times or over one
# of them is rounded once, so it equals the correctly rounded decimal.
_EXACT_POWERS = 22


def _parse_values(path, rec, stop=None, chunk=20_000):
    """The 60 exponent fields of the records before row ``stop`` as float64;
    asterisks give NaN.

    A field is "0.dddd" or "-.dddd" followed by "E" and a signed two-digit
    exponent, or by a signed three-digit exponent without the "E".
    """
    n = rec.shape[0] if stop is None else stop
    values = np.empty((n, LAYERS))
    stars = []
    for start in range(0, n, chunk):
        cells = rec[start:min(start + chunk, n), FIRST_VALUE_COL:].reshape(-1, LAYERS, CELL)
        blank = cells[..., 0] == 32
        # Character by character over (records, 60) slices: far cheaper than
        # reductions along the short last axis.
        c = [cells[..., 1 + i] for i in range(10)]
        digit = [_is_digit(ci) for ci in c]
        star = np.logical_and.reduce([ci == 42 for ci in c])
        mantissa = (((c[0] == 48) | (c[0] == 45)) & (c[1] == 46)
                    & digit[2] & digit[3] & digit[4] & digit[5])
        two = (c[6] == 69) & _is_sign(c[7]) & digit[8] & digit[9]
        three = _is_sign(c[6]) & digit[7] & digit[8] & digit[9]
        ok = blank & (star | (mantissa & (two | three)))
        if not ok.all():
            row, k = np.argwhere(~ok)[0]
            col = FIRST_VALUE_COL + k * CELL
            if not blank[row, k]:
                _bad_record(path, start + row, col, 1, chr(cells[row, k, 0]), "a blank")
            _bad_record(path, start + row, col + 1, 10,
                        cells[row, k, 1:].tobytes().decode(ENCODING),
                        "a 10-character exponent field such as 0.1234E+01 or -.1234E-01")
        d = [ci.astype(np.int16) - 48 for ci in c]
        m = ((d[2] * 10 + d[3]) * 10 + d[4]) * 10 + d[5]
        m = np.where(c[0] == 45, -m, m).astype(np.float64)
        e2 = d[8] * 10 + d[9]
        e3 = d[7] * 100 + e2
        e = np.where(two, np.where(c[7] == 45, -e2, e2),
                     np.where(c[6] == 45, -e3, e3)) - 4
        exact = np.abs(e) <= _EXACT_POWERS
        scale = 10.0 ** np.abs(np.where(exact, e, 0))
        block = np.where(e >= 0, m * scale, m / scale)
        block[star] = np.nan
        rare = ~exact & ~star
        for row, k in (np.argwhere(rare) if rare.any() else ()):
            s = cells[row, k, 1:].tobytes().decode(ENCODING)
            block[row, k] = float(s[:6] + "E" + s[6:] if three[row, k] else s)
        values[start:start + len(block)] = block
        for row, k in (np.argwhere(star) if star.any() else ()):
            stars.append((start + int(row), FIRST_VALUE_COL + 1 + int(k) * CELL))
    return values, stars


def _warn_stars(path, stars):
    if not stars:
        return
    row, col = min(stars)
    warnings.warn(
        f"{path}: {len(stars)} field(s) too wide for their columns (asterisks) "
        f"read as NaN; first at line {HEADER_LINES + 1 + row}, column {col + 1}",
        ResultFileWarning, stacklevel=4)


def _kernel_columns(path, line):
    if line != KERNEL_COLUMNS:
        raise ResultFileError(path, 5, f"expected the column title {KERNEL_COLUMNS!r}, "
                                       f"found {line!r}")


def _read_one(path, title, columns):
    """One result file; columns(path, line 5) checks the column title line."""
    data = _read_bytes(path)
    lines, offset = _split_header(path, data)
    header = _parse_header(path, lines, title)
    header_extra = columns(path, lines[4])
    rec = _records(path, data[offset:])
    years, days, day_units, stamp_stars, fault = _parse_stamps(path, rec)
    # Report whichever fault comes first in the file.
    values, value_stars = _parse_values(path, rec, None if fault is None else fault[0])
    if fault is not None:
        fault[1]()
    _warn_stars(path, stamp_stars + value_stars)
    return {"lines": lines, "header": header, "columns": header_extra, "records": rec,
            "years": years, "days": days, "day_units": day_units, "values": values}


def _times(years, days, day_units):
    """UTC time of each measurement: day 1.0 is 1 January 00:00 of its year."""
    n = len(years)
    times = np.full(n, np.datetime64("NaT", "ns"))
    good = np.isfinite(years) & np.isfinite(days)
    # Keep the arithmetic far from int64 overflow before the exact range test.
    good[good] &= (np.abs(years[good] - 1970) < 1000) & (np.abs(days[good]) < 1e6)
    t = np.full(n, np.datetime64("NaT", "ms"))
    if good.any():
        y = years[good].astype(np.int64)
        jan1 = (y - 1970).astype("datetime64[Y]").astype("datetime64[ms]")
        offset = ((day_units[good] - 100_000) * _MS_PER_DAY_UNIT).astype("timedelta64[ms]")
        t[good] = jan1 + offset
    inside = good & (t >= _NS_MIN) & (t < _NS_MAX)
    outside = np.isfinite(years) & np.isfinite(days) & ~inside
    if outside.any():
        warnings.warn(f"{np.count_nonzero(outside)} measurement time(s) outside the years "
                      "1678-2261 have no time stamp (NaT)", ResultFileWarning, stacklevel=3)
    times[inside] = t[inside].astype("datetime64[ns]")
    return times


def read_results(kernel_path, profile_path):
    """Read a kernel file and its profile file into an xarray.Dataset.

    Dimensions are ``time`` (one per measurement, file order) and
    ``altitude`` (layer midpoints 0.5 ... 59.5 km).  Variables: ``kernel``
    (column averaging kernel, units "1") and ``profile`` (units
    "molec cm-3" or "mol mol-1", from the profile file's column title).
    Coordinates ``year`` and ``fractional_day`` hold the values as printed,
    ``time`` the UTC time computed from them.  ``altitude_bnds`` holds the
    layer edges (``altitude`` x ``bnds``).  The header values are the
    attributes ``station_latitude`` (degrees north), ``station_longitude``
    (degrees east) and ``wavelength`` (nm); the station is also the scalar
    coordinates ``latitude`` and ``longitude``.

    Fields the tool filled with asterisks become NaN, with a
    ResultFileWarning.  A file whose layout is not that of no2avk, or a
    pair whose headers or year/day columns differ, raises ResultFileError.
    """
    kernel = _read_one(kernel_path, KERNEL_TITLE, _kernel_columns)
    profile = _read_one(profile_path, PROFILE_TITLE, _profile_unit)
    unit_word = profile["columns"]

    for number in range(2, HEADER_LINES):
        if kernel["lines"][number - 1] != profile["lines"][number - 1]:
            raise ResultFileError(
                profile_path, number,
                f"header differs from the kernel file: {profile['lines'][number - 1]!r} "
                f"against {kernel['lines'][number - 1]!r} in {os.fspath(kernel_path)}")
    nk, np_ = len(kernel["years"]), len(profile["years"])
    if nk != np_:
        raise ResultFileError(profile_path, None,
                              f"{np_} measurement records, but the kernel file "
                              f"{os.fspath(kernel_path)} has {nk}")
    differ = (kernel["records"][:, STAMP_COLS] != profile["records"][:, STAMP_COLS]).any(axis=1)
    if differ.any():
        row = int(np.argmax(differ))
        k = kernel["records"][row, STAMP_COLS].tobytes().decode(ENCODING)
        p = profile["records"][row, STAMP_COLS].tobytes().decode(ENCODING)
        raise ResultFileError(profile_path, HEADER_LINES + 1 + row,
                              f"year and day {p.strip()!r} differ from {k.strip()!r} "
                              f"on the same line of {os.fspath(kernel_path)}")

    units, long_name, standard_name = PROFILE_UNITS[unit_word]
    profile_attrs = {"long_name": long_name, "units": units}
    if standard_name:
        profile_attrs["standard_name"] = standard_name
    stamp = _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    attrs = {
        "Conventions": "CF-1.8",
        "featureType": "timeSeries",
        "title": "NO2 column averaging kernels and profiles of a twilight time series",
        "source": "no2avk",
        "history": f"{stamp} no2avk.py read {os.fspath(kernel_path)} "
                   f"and {os.fspath(profile_path)}",
        "comment": "station_latitude in degrees north, station_longitude in degrees "
                   "east (as given to no2avk, before any clamping), wavelength in nm",
    }
    attrs.update(kernel["header"])

    return xr.Dataset(
        data_vars={
            "kernel": (("time", "altitude"), kernel["values"],
                       {"long_name": "NO2 column averaging kernel", "units": "1"}),
            "profile": (("time", "altitude"), profile["values"], profile_attrs),
            # A bounds variable takes its units and meaning from altitude.
            "altitude_bnds": (("altitude", "bnds"), ALTITUDE_BOUNDS_KM.copy()),
        },
        coords={
            "time": ("time", _times(kernel["years"], kernel["days"], kernel["day_units"]),
                     {"standard_name": "time", "long_name": "time of measurement (UTC)",
                      "axis": "T"}),
            "altitude": ("altitude", ALTITUDE_KM.copy(),
                         {"standard_name": "altitude", "long_name": "altitude of layer midpoint",
                          "units": "km", "positive": "up", "axis": "Z",
                          "bounds": "altitude_bnds",
                          "comment": "layers are 1 km thick, 0-1 km to 59-60 km"}),
            # The station: one place for the whole series, as CF writes the
            # location of a single time series.
            "latitude": ((), kernel["header"]["station_latitude"],
                         {"standard_name": "latitude", "long_name": "station latitude",
                          "units": "degrees_north"}),
            "longitude": ((), kernel["header"]["station_longitude"],
                          {"standard_name": "longitude", "long_name": "station longitude",
                           "units": "degrees_east"}),
            "year": ("time", kernel["years"], {"long_name": "year of measurement"}),
            "fractional_day": ("time", kernel["days"],
                               {"long_name": "fractional day of year, 1.0 = 1 January "
                                             "00:00 UTC", "units": "1"}),
        },
        attrs=attrs,
    )


def read_directory(directory="."):
    """read_results on the two result files in ``directory``."""
    return read_results(os.path.join(directory, KERNEL_FILE),
                        os.path.join(directory, PROFILE_FILE))


# ---------------------------------------------------------------------------
# Writing


def _replace_atomically(path, write):
    """Call write(tmp) and rename tmp to path, so a failed run leaves path as it was."""
    path = os.fspath(path)
    head, base = os.path.split(os.path.abspath(path))
    if not os.path.isdir(head):
        raise FileNotFoundError(errno.ENOENT, "no such directory", path)
    tmp = os.path.join(head, f".{base}.{os.getpid()}.tmp")
    try:
        try:
            write(tmp)
        except OSError as e:
            if e.filename is not None and os.fsdecode(e.filename) == tmp:
                raise OSError(e.errno, e.strerror, path) from e   # the name asked for
            raise
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def write_netcdf(ds, path, complevel=4):
    """Write a dataset of read_results as CF-1.8 NetCDF-4 with zlib compression."""
    encoding = {}
    for name in ("kernel", "profile", "year", "fractional_day"):
        encoding[name] = {"zlib": True, "complevel": complevel, "dtype": "float64"}
    # A coordinate variable should have no missing values; the grid never has.
    for name in ("altitude", "altitude_bnds", "latitude", "longitude"):
        encoding[name] = {"_FillValue": None, "dtype": "float64"}
    # Milliseconds hold every printed day (5 decimals = 864 ms steps) exactly.
    encoding["time"] = {"zlib": True, "complevel": complevel, "dtype": "float64",
                        "units": "milliseconds since 1970-01-01 00:00:00",
                        "calendar": "proleptic_gregorian"}
    encoding = {k: v for k, v in encoding.items() if k in ds.variables}
    _replace_atomically(path, lambda tmp: ds.to_netcdf(tmp, format="NETCDF4",
                                                       engine="netcdf4", encoding=encoding))


# HARP product: HARP's own variable names and unit strings, so that its
# collocation, unit conversion, column derivation and smoothing apply as they
# stand.  The a-priori profile is the one the kernel belongs to.
HARP_PROFILES = {
    "molec cm-3": ("NO2_number_density_apriori", "molec/cm3", "a priori NO2 number density"),
    "mol mol-1": ("NO2_volume_mixing_ratio_apriori", "ppv",
                  "a priori NO2 volume mixing ratio"),
}
# HARP reads netCDF-3 files of its own layout; a netCDF-4 file is not one.
HARP_FORMAT = "NETCDF3_64BIT_OFFSET"
# The name HARP gives an independent dimension of length 2 in netCDF-3.
_HARP_PAIR = "independent_2"
_HARP_EPOCH = np.datetime64("2000-01-01", "D")


def _days_since_2000(years, days):
    """Days since 2000-01-01 00:00 UTC, day 1.0 being 1 January 00:00 of its year.

    The printed day has five decimals, so the value is built from whole
    units of 0.00001 day and rounded once; NaN where year or day is missing."""
    out = np.full(len(years), np.nan)
    good = np.isfinite(years) & np.isfinite(days)
    if good.any():
        jan1 = ((years[good].astype(np.int64) - 1970).astype("datetime64[Y]")
                .astype("datetime64[D]") - _HARP_EPOCH).astype(np.int64)
        units = np.rint(days[good] * 100_000).astype(np.int64)
        out[good] = (jan1 * 100_000 + units - 100_000) / 100_000.0
    return out


def _harp_variables(ds):
    """(name, dimensions, values, units, description) of every HARP variable."""
    n = ds.sizes["time"]
    profile_name, profile_units, profile_description = HARP_PROFILES[ds["profile"].attrs["units"]]
    datetime = _days_since_2000(ds["year"].values, ds["fractional_day"].values)
    lat, lon = float(ds["latitude"]), float(ds["longitude"])
    return [
        ("datetime", ("time",), datetime, "days since 2000-01-01",
         "time of the measurement (UTC), from year and fractional day"),
        ("latitude", (), lat, "degree_north", "latitude of the station"),
        ("longitude", (), lon, "degree_east", "longitude of the station"),
        ("sensor_latitude", (), lat, "degree_north", "latitude of the station"),
        ("sensor_longitude", (), lon, "degree_east", "longitude of the station"),
        ("altitude", ("vertical",), ALTITUDE_KM, "km", "altitude of the layer midpoint"),
        ("altitude_bounds", ("vertical", _HARP_PAIR), ALTITUDE_BOUNDS_KM, "km",
         "altitude of the layer bottom and top"),
        ("NO2_column_number_density_avk", ("time", "vertical"), ds["kernel"].values, "",
         "NO2 column averaging kernel, interpolated from look-up tables"),
        (profile_name, ("time", "vertical"), ds["profile"].values, profile_units,
         profile_description + " belonging to the averaging kernel, "
                               "interpolated from look-up tables"),
        ("wavelength", (), float(ds.attrs["wavelength"]), "nm",
         "wavelength the kernels and profiles were interpolated to"),
        ("index", ("time",), np.arange(n, dtype=np.int32), None,
         "zero-based index of the measurement in the result files"),
    ]


def write_harp(ds, path):
    """Write a dataset of read_results as a HARP product (netCDF-3, HARP-1.0).

    Missing values (asterisk fields) are NaN, HARP's fill value for doubles.
    HARP has no product without measurements, so an empty series is refused
    with ValueError before anything is written."""
    import netCDF4

    if ds.sizes["time"] == 0:
        raise ValueError("no measurements: the result files hold headers only, and a HARP "
                         "product needs at least one measurement")
    variables = _harp_variables(ds)
    datetime = variables[0][2]

    def write(tmp):
        with netCDF4.Dataset(tmp, "w", format=HARP_FORMAT) as nc:
            nc.Conventions = "HARP-1.0"
            nc.title = ds.attrs["title"]
            nc.source = "no2avk"
            nc.history = ds.attrs["history"]
            # harpcollocate takes the time range of a product from these two.
            if np.isfinite(datetime).any():
                nc.datetime_start = float(np.nanmin(datetime))
                nc.datetime_stop = float(np.nanmax(datetime))
            nc.createDimension("time", ds.sizes["time"])
            nc.createDimension("vertical", LAYERS)
            nc.createDimension(_HARP_PAIR, 2)
            for name, dims, values, units, description in variables:
                var = nc.createVariable(name, np.asarray(values).dtype, dims)
                var.description = description
                if units is not None:
                    var.units = units
                var[...] = values

    _replace_atomically(path, write)


# ---------------------------------------------------------------------------
# Plotting


def _default_picks(n, count=4):
    """Record indices spread evenly over the series, first and last included."""
    if n == 0:
        return []
    return sorted(set(np.linspace(0, n - 1, min(count, n)).round().astype(int).tolist()))


def _label(ds, i):
    t = ds["time"].values[i]
    if np.isnat(t):
        return f"record {i + 1}"
    return np.datetime_as_string(t, unit="m").replace("T", " ") + " UTC"


def _cell_edges(x):
    """Column edges for an image over sorted x: each column reaches halfway to
    its neighbours but at most one typical spacing, so data gaps stay empty.
    Returns (edges, slot) with the column of x[i] at slot[i]; the other
    columns are gaps."""
    n = len(x)
    if n == 1:
        return np.array([x[0] - 0.5, x[0] + 0.5]), np.array([0])
    d = np.diff(x)
    step = np.median(d[d > 0]) if (d > 0).any() else 1.0
    half = np.minimum(d / 2, step)
    left = x - np.concatenate(([min(step, half[0])], half))
    right = x + np.concatenate((half, [min(step, half[-1])]))
    edges = np.empty(2 * n)
    edges[0::2] = left
    edges[1::2] = right
    return edges, np.arange(n) * 2


def make_figure(ds, picks=None, max_columns=3000):
    """A matplotlib Figure (Agg canvas, no pyplot state) with three panels:
    the kernels of the picked records (0-based indices; default: four spread
    over the series), their profiles, and a time-altitude image of all kernels.
    """
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    import matplotlib.dates as mdates

    n = ds.sizes["time"]
    if n == 0:
        raise ValueError("no measurements to plot: the result files hold headers only")
    picks = _default_picks(n) if picks is None else list(picks)
    for i in picks:
        if not 0 <= i < n:
            raise ValueError(f"record {i + 1} does not exist; the files hold {n} measurements")

    fig = Figure(figsize=(16, 5.5), layout="constrained")
    FigureCanvasAgg(fig)
    ax_k, ax_p, ax_img = fig.subplots(1, 3, gridspec_kw={"width_ratios": [1, 1, 2]})
    alt = ds["altitude"].values
    units = ds["profile"].attrs.get("units", "")
    for i in picks:
        label = _label(ds, i)
        ax_k.plot(ds["kernel"].values[i], alt, label=label)
        ax_p.plot(ds["profile"].values[i], alt, label=label)
    ax_k.set_xlabel("column averaging kernel")
    ax_k.set_ylabel("altitude (km)")
    ax_k.set_ylim(0, 60)
    ax_k.axvline(0, color="0.7", linewidth=0.8)
    ax_k.legend(fontsize="small")
    ax_k.set_title("averaging kernels")
    if units == "molec cm-3":
        ax_p.set_xscale("log")
    ax_p.set_xlabel(f"{ds['profile'].attrs.get('long_name', 'profile')} ({units})")
    ax_p.set_ylim(0, 60)
    ax_p.set_title("profiles")

    times = ds["time"].values
    stride = max(1, -(-n // max_columns))
    index = np.arange(0, n, stride)
    kern = ds["kernel"].values[index]
    use_time = not np.isnat(times).any() and (np.diff(times[index]) > np.timedelta64(0)).all()
    if use_time:
        x = mdates.date2num(times[index])
    else:
        x = (index + 1).astype(np.float64)
    edges, slot = _cell_edges(x)
    image = np.full((len(edges) - 1, LAYERS), np.nan)
    image[slot] = kern
    mesh = ax_img.pcolormesh(edges, np.arange(LAYERS + 1.0), np.ma.masked_invalid(image.T),
                             cmap="viridis", shading="flat", rasterized=True)
    fig.colorbar(mesh, ax=ax_img, label="column averaging kernel")
    ax_img.set_ylabel("altitude (km)")
    if use_time:
        locator = mdates.AutoDateLocator()
        ax_img.xaxis.set_major_locator(locator)
        ax_img.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
        ax_img.set_xlabel("time (UTC)")
    else:
        ax_img.set_xlabel("record number (times missing or not increasing)")
    title = "all kernels"
    if stride > 1:
        title += f" (one measurement in {stride})"
    ax_img.set_title(title)
    lat, lon, wl = (ds.attrs.get(k, np.nan) for k in
                    ("station_latitude", "station_longitude", "wavelength"))
    fig.suptitle(f"NO2 column averaging kernels, station {_degrees(lat, 'NS')} "
                 f"{_degrees(lon, 'EW')}, {wl:.2f} nm, {n} measurements")
    return fig


def _degrees(value, hemispheres):
    if not np.isfinite(value):
        return "?"
    return f"{abs(value):.2f}\u00b0{hemispheres[0] if value >= 0 else hemispheres[1]}"


def plot_results(ds, path, picks=None, dpi=100):
    """Save make_figure(ds, picks) as a PNG file."""
    fig = make_figure(ds, picks)
    _replace_atomically(path, lambda tmp: fig.savefig(tmp, format="png", dpi=dpi))


# ---------------------------------------------------------------------------
# Command line

PROG = "no2avk.py"


def _parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Convert or plot the result files of no2avk "
                    f"({KERNEL_FILE} and {PROFILE_FILE}).")
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")
    nc = sub.add_parser("netcdf", help="write the results as a CF-1.8 NetCDF-4 file")
    nc.add_argument("directory", nargs="?", default=".", metavar="DIR",
                    help="folder holding the two result files (default: .)")
    nc.add_argument("-o", "--output", required=True, metavar="OUT.nc", help="file to write")
    hp = sub.add_parser("harp", help="write the results as a HARP product (netCDF-3)")
    hp.add_argument("directory", nargs="?", default=".", metavar="DIR",
                    help="folder holding the two result files (default: .)")
    hp.add_argument("-o", "--output", required=True, metavar="OUT.nc", help="file to write")
    pl = sub.add_parser("plot", help="draw kernels, profiles and a time-altitude image")
    pl.add_argument("directory", nargs="?", default=".", metavar="DIR",
                    help="folder holding the two result files (default: .)")
    pl.add_argument("-o", "--output", required=True, metavar="OUT.png", help="file to write")
    pl.add_argument("--pick", type=int, nargs="+", metavar="N",
                    help="record numbers (1 = first measurement) of the kernels and "
                         "profiles to draw; default: four spread over the series")
    return p


def _one_line(text):
    return " ".join(str(text).split())


def main(argv=None):
    """Run the command line; returns the exit status (0, or 2 on any error)."""
    args = _parser().parse_args(argv)

    def show(message, category, filename, lineno, file=None, line=None):
        print(f"{PROG}: warning: {_one_line(message)}", file=sys.stderr)

    with warnings.catch_warnings():      # restores showwarning on the way out
        warnings.simplefilter("always", ResultFileWarning)
        warnings.showwarning = show
        try:
            ds = read_directory(args.directory)
            if args.command == "netcdf":
                write_netcdf(ds, args.output)
            elif args.command == "harp":
                write_harp(ds, args.output)
            else:
                picks = None if args.pick is None else [i - 1 for i in args.pick]
                plot_results(ds, args.output, picks)
        except OSError as e:
            name = e.filename if e.filename is not None else args.output
            print(f"{PROG}: error: {name}: {_one_line(e.strerror or e)}", file=sys.stderr)
            return 2
        except (ValueError, RuntimeError) as e:
            # ValueError covers ResultFileError; RuntimeError is what the NetCDF
            # library raises for a file it cannot write.
            print(f"{PROG}: error: {_one_line(e)}", file=sys.stderr)
            return 2
        except KeyboardInterrupt:
            return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
