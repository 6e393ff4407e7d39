"""The companion's earlier reader of the result files, kept as the reference
that the package's whole-array reader must equal, double for double and
error for error (test_reader_equality.py).  Not used by the companion."""

import datetime as _dt
import math
import os
import re
import warnings

import numpy as np
import xarray as xr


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


def _warn_odd_times(path, years, days):
    """Times outside a day of 1 to 367 and a whole year of 1900 to 2100,
    one measurement at a time."""
    odd = [row for row, (y, d) in enumerate(zip(years.tolist(), days.tolist()))
           if not (math.isnan(y) or math.isnan(d))
           and not (1.0 <= d <= 367.0 and 1900.0 <= y <= 2100.0 and y == int(y))]
    if odd:
        warnings.warn(
            f"{path}:{HEADER_LINES + 1 + odd[0]}: {len(odd)} measurement(s) with a fractional "
            "day outside 1 to 367 or a year not a whole number from 1900 to 2100, first on "
            "this line: no2avk may not have taken them for the times meant; the series holds "
            "the year, then the fractional day of the year from 1.0 = 1 January 00:00 UT",
            ResultFileWarning, stacklevel=3)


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

    _warn_odd_times(kernel_path, kernel["years"], kernel["days"])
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
