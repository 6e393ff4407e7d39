"""The station's retrieved columns: the text table the retrieval writes.

"#" starts a comment; the first other line names the columns; blanks, tabs
or commas separate the values ("a,,b" leaves the middle one empty, and a
value holding a blank, such as a cloud condition, is written in double
quotes).  A UTF-8 byte-order mark before the names is ignored.  Columns:

    year day column random systematic [amf] [start] [stop] [cloud]
    [view_azimuth] [aod] [wind_speed] [wind_direction]

- year: a whole number from 1900 to 2100; day, start, stop: fractional days
  of that year (1.0 is 1 January 00:00 UTC), start <= day <= stop, the
  window at most one day long.  Rows in ascending time, no two with the same
  day to the five decimals the result files print.
- column, random, systematic: the NO2 column and its 1-sigma uncertainties,
  from 1e12 to 1e18 molec/cm2 (a table in Pmolec cm-2 or DU is refused,
  and the message says so).  An uncertainty of 0 is refused too: one not
  known is written as missing.
- amf: air mass factor, above 0 and at most 100; view_azimuth: degrees from
  0 to 360; aod: stratospheric aerosol optical depth used in the retrieval,
  0 to 5; wind_speed: m/s, 0 to 100; wind_direction: degrees from 0 to 360,
  where the wind blows from.
- cloud: "clear-sky", "thin clouds", "thick clouds", "broken clouds", or
  empty when not known.

Any number but year and day may be missing: "nan", an empty field, or the
GEOMS fill value -900000; it reads as NaN (GEOMS writes its fill value, HARP
takes NaN as missing).  Every problem is a ColumnsFileError naming the file,
the line, the field and what was expected.

Reading splits every line once by the one grammar above.  The retrieval's
usual lines (blanks, tabs and printable ASCII, no comment, quote or comma)
are split and counted with NumPy on the file's bytes and their numbers
converted by NumPy's parser; any other line goes through the same grammar
written out in Python.
"""

import dataclasses
import io
import os
import re

import numpy as np

from .errors import InputFileError
from .matching import time_key

REQUIRED = ("year", "day", "column", "random", "systematic")
OPTIONAL = ("amf", "start", "stop", "cloud", "view_azimuth", "aod", "wind_speed",
            "wind_direction")
CLOUD_CONDITIONS = ("clear-sky", "thin clouds", "thick clouds", "broken clouds", "")
FILL_VALUE = -900000.0                 # GEOMS' fill value, read as missing
YEARS = (1900, 2100)
COLUMN_RANGE = (1e12, 1e18)            # molec/cm2
# Units a column in the wrong one is likely to be in, with their factor to molec/cm2.
OTHER_UNITS = (("Pmolec cm-2", 1e15), ("DU", 2.6867e16))
_MISSING = " or missing (nan, empty, -900000)"
_MOLEC = f"a number from {COLUMN_RANGE[0]:.0e} to {COLUMN_RANGE[1]:.0e} molec/cm2".replace(
    "e+", "e")

# What each column holds, for the messages.
EXPECTED = {
    "year": f"the year as a whole number from {YEARS[0]} to {YEARS[1]}",
    "day": "the fractional day as a number from -1e6 to 1e6",
    "column": f"the NO2 column, {_MOLEC},{_MISSING}",
    "random": f"the random uncertainty, {_MOLEC},{_MISSING}",
    "systematic": f"the systematic uncertainty, {_MOLEC},{_MISSING}",
    "amf": f"a number above 0 and at most 100 (air mass factor){_MISSING}",
    "start": f"the fractional day of the start as a number{_MISSING}",
    "stop": f"the fractional day of the stop as a number{_MISSING}",
    "cloud": "one of " + ", ".join(f'"{c}"' for c in CLOUD_CONDITIONS[:-1]) + " or empty",
    "view_azimuth": f"a number of degrees from 0 to 360{_MISSING}",
    "aod": f"a number from 0 to 5 (stratospheric aerosol optical depth){_MISSING}",
    "wind_speed": f"a number from 0 to 100 (wind speed, m/s){_MISSING}",
    "wind_direction": f"a number of degrees from 0 to 360 (wind direction){_MISSING}",
}

# The closed range of each number, None where any number is taken (day's
# bound keeps the time arithmetic exact).
_RANGE = {
    "year": YEARS, "day": (-1e6, 1e6), "column": COLUMN_RANGE, "random": COLUMN_RANGE,
    "systematic": COLUMN_RANGE, "amf": (0.0, 100.0), "start": None, "stop": None,
    "view_azimuth": (0.0, 360.0), "aod": (0.0, 5.0), "wind_speed": (0.0, 100.0),
    "wind_direction": (0.0, 360.0),
}

_PLAIN = re.compile(r"[ \t]*,[ \t]*|[ \t]+")
_UNQUOTED = re.compile(r'[^ \t,"]+')
# A number as NumPy's parser takes it (Python's float() without "_").
_NUMBER = re.compile(r"[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?|nan|inf|infinity)",
                     re.IGNORECASE | re.ASCII)

# Bytes that send a line through the Python grammar: a comment, a quote, a
# comma, a control character other than the tab, or any byte of a
# character beyond ASCII.  (The carriage return before a line end is
# taken off first.)
_SPECIAL = np.ones(256, dtype=bool)
_SPECIAL[0x20:0x7F] = False
_SPECIAL[[ord("\t"), ord("\n")]] = False
_SPECIAL[[ord("#"), ord('"'), ord(",")]] = True


class ColumnsFileError(InputFileError):
    """A columns table that cannot be read; path and line (1-based) say where."""


@dataclasses.dataclass(frozen=True)
class Columns:
    """The table as arrays, one entry per row in file order; missing
    numbers, and every number of an optional column absent from the file,
    are NaN (a blank cloud condition ""); ``given`` names the columns the
    file has.

    >>> t = read_columns("columns.txt")          # doctest: +SKIP
    >>> t.column[:2], "amf" in t.given           # doctest: +SKIP
    (array([3.1e+15,     nan]), False)
    """
    path: str
    lines: np.ndarray          # line number of each row
    year: np.ndarray           # int64
    day: np.ndarray
    column: np.ndarray         # molec/cm2
    random: np.ndarray
    systematic: np.ndarray
    amf: np.ndarray
    start: np.ndarray
    stop: np.ndarray
    cloud: np.ndarray          # str
    view_azimuth: np.ndarray
    aod: np.ndarray
    wind_speed: np.ndarray     # m/s
    wind_direction: np.ndarray  # degrees, where the wind blows from
    given: frozenset           # the names of the file's columns

    def __len__(self):
        return len(self.lines)

    def take(self, index):
        """The rows at ``index``, in that order."""
        index = np.asarray(index)
        if len(index) == len(self) and (index == np.arange(len(self))).all():
            return self                        # every row, as they are
        picked = {}
        for field in dataclasses.fields(self):
            value = getattr(self, field.name)
            picked[field.name] = value if field.name in ("path", "given") else value[index]
        return Columns(**picked)


def _split(path, number, text):
    """The values of a line (comment and line end already taken off)."""
    text = text.strip(" \t")
    if '"' not in text:
        return _PLAIN.split(text)
    fields = []
    pos, n = 0, len(text)
    want_value = True          # at the start, or after a comma
    while pos < n:
        ch = text[pos]
        if ch in " \t":
            pos += 1
        elif ch == ",":
            if want_value:
                fields.append("")
            want_value = True
            pos += 1
        elif not want_value and fields and text[pos - 1] not in " \t":
            raise ColumnsFileError(path, number, f"column {len(fields)}: expected a blank, "
                                                 f"tab or comma after the value, found {ch!r}")
        elif ch == '"':
            close = text.find('"', pos + 1)
            if close < 0:
                raise ColumnsFileError(path, number, f"column {len(fields) + 1}: expected a "
                                                     "closing double quote, found the line's end")
            fields.append(text[pos + 1:close])
            want_value = False
            pos = close + 1
        else:
            m = _UNQUOTED.match(text, pos)
            fields.append(m[0])
            want_value = False
            pos = m.end()
    if want_value and text.endswith(","):
        fields.append("")
    return fields


def _content(raw):
    """The line without its comment and line end, or "" when nothing is left."""
    body = raw.rstrip("\r")
    cut = body.find("#")
    if cut >= 0:
        body = body[:cut]
    return body if body.strip(" \t") else ""


def _header(path, number, names):
    known = REQUIRED + OPTIONAL
    seen = {}
    for k, name in enumerate(names, 1):
        if name not in known:
            raise ColumnsFileError(path, number, f"column {k}: expected a column name ("
                                                 f"{', '.join(known)}), found {name!r}")
        if name in seen:
            raise ColumnsFileError(path, number, f"column {k}: {name!r} named twice "
                                                 f"(first in column {seen[name]})")
        seen[name] = k
    missing = [n for n in REQUIRED if n not in seen]
    if missing:
        raise ColumnsFileError(path, number, f"expected the required column(s) "
                                             f"{', '.join(missing)} in the column names, "
                                             f"found {' '.join(names)!r}")


def _names(path, data):
    """The column names, their line number and the offset of the line after."""
    number, pos = 0, 0
    while pos <= len(data):
        end = data.find(b"\n", pos)
        end = len(data) if end < 0 else end
        number += 1
        body = _content(data[pos:end].decode("utf-8"))
        pos = end + 1
        if body:
            names = _split(path, number, body)
            _header(path, number, names)
            return names, number, pos
    raise ColumnsFileError(path, None, "expected a line naming the columns "
                                       f"({' '.join(REQUIRED)} ...), found none")


@dataclasses.dataclass
class _Lines:
    """The lines after the names: where each starts and ends (line end and
    a carriage return before it left out) in the file's bytes."""
    data: bytes
    first: int                 # line number of the first
    start: np.ndarray
    end: np.ndarray

    def text(self, i):
        return self.data[self.start[i]:self.end[i]].decode("utf-8")

    def number(self, i):
        return self.first + int(i)


def _lines(data, pos, first):
    body = np.frombuffer(data, np.uint8)
    ends = np.flatnonzero(body[pos:] == 10) + pos
    start = np.concatenate([[pos], ends + 1])
    end = np.concatenate([ends, [len(data)]])
    cr = end > start
    cr[cr] = body[end[cr] - 1] == 13
    end = end - cr
    return _Lines(data, first, start, end)


def _plain_counts(lines, with_ends):
    """For each line, how many values it holds when it is a usual line
    (see the module), or -1 when the Python grammar must split it; and
    where the values of the usual lines begin (and, ``with_ends``, end),
    with the index of each line's first value among them."""
    data = lines.data
    body = np.frombuffer(data, np.uint8)
    lo, hi = int(lines.start[0]), len(data)
    part = body[lo:hi]
    counts = np.full(len(lines.start), -1, dtype=np.int64)
    plain = np.ones(len(lines.start), dtype=bool)
    if not _all_usual(data, lo, part):
        special = _SPECIAL[part]
        # The carriage returns before the line ends are the lines' own.
        cut = lines.end[lines.end < hi]
        special[cut[body[cut] == 13] - lo] = False
        where = np.flatnonzero(special) + lo
        plain[np.searchsorted(lines.start, where, side="right") - 1] = False
    # In a usual line every byte up to the blank is a tab, a line end or a
    # carriage return before it.
    gap = part <= 32
    begins = ~gap
    begins[1:] &= gap[:-1]
    first = np.flatnonzero(begins) + lo
    at = np.searchsorted(first, np.concatenate([lines.start, [hi + 1]]))
    counts[plain] = np.diff(at)[plain]
    last = None
    if with_ends:                          # where each value ends, for the texts
        ends = ~gap
        ends[:-1] &= gap[1:]
        last = np.flatnonzero(ends) + lo + 1
    return counts, (first, last, at)


def _all_usual(data, lo, part):
    """Whether every line from ``lo`` on is a usual one: at memory speed on
    the bytes, before looking for the lines that are not."""
    if not data.isascii() or any(data.find(c, lo) >= 0 for c in (b"#", b'"', b",", b"\x7f")):
        return False
    controls = part < 32
    usual = np.count_nonzero(part == 9) + np.count_nonzero(part == 10)
    if data.find(b"\r", lo) >= 0:
        cr = part == 13
        crlf = np.count_nonzero(cr[:-1] & (part[1:] == 10))
        if crlf != np.count_nonzero(cr):
            return False
        usual += crlf
    return int(np.count_nonzero(controls)) == usual


def _fields_table(path, data, pos, first, names):
    """Line numbers of the rows and each column's values: numbers (float64,
    NaN where missing, with a mask of the texts that are no number) or, for
    the cloud, texts."""
    lines = _lines(data, pos, first)
    counts, where = _plain_counts(lines, "cloud" in names)
    special = counts < 0
    width = len(names)
    wrong = np.flatnonzero((counts > 0) & (counts != width))
    stop_at = wrong[0] if len(wrong) else len(counts)
    split = {}
    for i in np.flatnonzero(counts[:stop_at] < 0):
        body = _content(lines.text(i))
        fields = _split(path, lines.number(i), body) if body else []
        if fields and len(fields) != width:
            stop_at = i
            counts[i] = len(fields)
            break
        counts[i] = len(fields)
        split[int(i)] = fields
    if stop_at < len(counts):
        raise ColumnsFileError(path, lines.number(stop_at),
                               f"expected {width} values ({' '.join(names)}), "
                               f"found {counts[stop_at]}")
    rows = np.flatnonzero(counts > 0)
    by_python = special[rows]
    numeric = [k for k, name in enumerate(names) if name != "cloud"]
    values = {names[k]: np.full(len(rows), np.nan) for k in numeric}
    invalid = {names[k]: np.zeros(len(rows), dtype=bool) for k in numeric}
    plain_rows = rows[~by_python]
    if len(plain_rows):
        table = _numpy_numbers(lines, plain_rows, numeric, np.flatnonzero(special))
        if table is None:                      # a text no number: the Python grammar names it
            for i in plain_rows:
                split[int(i)] = _split(path, lines.number(i), _content(lines.text(i)))
            by_python[:] = True
        else:
            for j, k in enumerate(numeric):
                values[names[k]][~by_python] = table[:, j]
    texts = {}
    if by_python.any():
        python_rows = rows[by_python]
        for k in numeric:
            v, bad = _python_numbers([split[int(i)][k] for i in python_rows])
            values[names[k]][by_python] = v
            invalid[names[k]][by_python] = bad
    if "cloud" in names:
        k = names.index("cloud")
        first_of, end_of, at = where
        cloud = [None] * len(rows)
        value = at[plain_rows] + k                 # the usual lines' k-th value
        for j, b, e in zip(np.flatnonzero(~special[rows]), first_of[value], end_of[value]):
            cloud[j] = data[b:e].decode("ascii")
        for j in np.flatnonzero(by_python):
            cloud[j] = split[int(rows[j])][k]
        texts["cloud"] = cloud

    def field_text(row, k):
        i = rows[row]
        fields = split.get(int(i))
        if fields is None:
            fields = _split(path, lines.number(i), _content(lines.text(i)))
        return fields[k - 1]

    return rows + first, values, invalid, texts, field_text


def _numpy_numbers(lines, rows, numeric, others):
    """The numbers of the usual lines at ``rows`` by NumPy's parser, or None
    when one is no number.  The lines at ``others`` are blanked out of a
    copy for it (it skips blank lines)."""
    data = lines.data
    lo = int(lines.start[0])
    if len(others):
        buf = bytearray(data[lo:])
        for i in others:
            s, e = lines.start[i] - lo, lines.end[i] - lo
            buf[s:e] = b" " * (e - s)
        source = io.BytesIO(buf)
    else:
        source = io.BytesIO(data)
        source.seek(lo)
    try:
        table = np.loadtxt(source, dtype=np.float64, ndmin=2, usecols=numeric,
                           comments=None, encoding="ascii")
    except ValueError:
        return None
    return table if len(table) == len(rows) else None


def _python_numbers(texts):
    """Numbers of texts, NaN for the empty ones, and which are no number."""
    if "" in texts:
        texts = [t or "nan" for t in texts]
    joined = "".join(texts)
    if joined.isascii() and not joined.encode("ascii").translate(None, b"0123456789.eE+-naNA"):
        try:                                   # float()'s grammar on these: the one above
            return np.array(texts, dtype=np.float64), np.zeros(len(texts), dtype=bool)
        except ValueError:
            pass
    values = np.full(len(texts), np.nan)
    bad = np.zeros(len(texts), dtype=bool)
    for i, t in enumerate(texts):
        if t == "":
            continue
        if _NUMBER.fullmatch(t):
            values[i] = float(t)
        else:
            bad[i] = True
    return values, bad


def _fmt(x):
    return f"{x:.3g}".replace("e+", "e")


def _unit_hint(value):
    """What a column out of range would be in another unit, or ""."""
    lo, hi = COLUMN_RANGE
    fits = [f"{unit} (×{f'{factor:g}'.replace('e+', 'e')} = {_fmt(value * factor)} molec/cm2)"
            for unit, factor in OTHER_UNITS if lo <= value * factor <= hi]
    return ": looks like " + " or ".join(fits) if fits and value > 0 else ""


def read_columns(path):
    """Read a columns table; returns Columns or raises ColumnsFileError.

    >>> t = read_columns("columns.txt")          # doctest: +SKIP
    >>> t.lines[0], t.year[0], t.day[0], t.column[0]   # doctest: +SKIP
    (2, 2013, 15.27083, 3.1e+15)
    """
    path = os.fspath(path)
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        if not data.isascii():                 # ASCII is UTF-8 already
            data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data[:e.start].count(b"\n") + 1
        raise ColumnsFileError(path, line, "expected UTF-8 text, found the byte "
                                           f"0x{data[e.start]:02X}") from None
    names, number, pos = _names(path, data)
    k_of = {name: k for k, name in enumerate(names, 1)}
    lines, values, invalid, texts, field_text = _fields_table(
        path, data, min(pos, len(data)), number + 1, names)

    def bad(name, wrong, hint=None):
        if wrong.any():
            i = int(np.argmax(wrong))
            text = field_text(i, k_of[name])
            more = "" if hint is None else hint(values[name][i])
            raise ColumnsFileError(path, int(lines[i]), f"column {k_of[name]} ({name}): "
                                                        f"expected {EXPECTED[name]}, "
                                                        f"found {text!r}{more}")

    out = {}
    for name in names:
        if name == "cloud":
            known = np.fromiter((t in CLOUD_CONDITIONS for t in texts["cloud"]), bool,
                                len(lines))
            bad(name, ~known)
            out[name] = np.array(texts["cloud"], dtype=str)
            continue
        v = values[name]
        v[v == FILL_VALUE] = np.nan
        lo, hi = _RANGE[name] if _RANGE[name] is not None else (-np.inf, np.inf)
        with np.errstate(invalid="ignore"):
            outside = (v < lo) | (v > hi) | np.isinf(v)
            if name == "year":
                outside |= np.isnan(v) | (v != np.floor(v))
            elif name == "day":
                outside |= np.isnan(v)
            elif name in ("random", "systematic", "amf"):
                outside |= v == 0.0
        bad(name, invalid[name] | outside,
            _unit_hint if name in ("column", "random", "systematic") else None)
        out[name] = v.astype(np.int64) if name == "year" else v
    for name in OPTIONAL:
        if name not in out:
            out[name] = np.full(len(lines), "" if name == "cloud" else np.nan)
    table = Columns(path=path, lines=lines, given=frozenset(names), **out)
    _check_times(table, k_of, field_text)
    return table


def _check_times(table, k_of, field_text):
    y, d, lines = table.year, table.day, table.lines
    if len(lines) > 1:
        key = time_key(y, d)
        later = key[1:] > key[:-1]
        if not later.all():
            i = int(np.argmin(later)) + 1
            what = (f"a time after line {lines[i - 1]}'s, found the same time to the "
                    f"results' five decimals ({y[i]} {d[i]:.5f})"
                    if key[i] == key[i - 1] else
                    f"times in ascending order, found {y[i]} {d[i]!r} after {y[i - 1]} "
                    f"{d[i - 1]!r} at line {lines[i - 1]}")
            raise ColumnsFileError(table.path, int(lines[i]),
                                   f"column {k_of['day']} (day): expected {what}")
    start, stop = table.start, table.stop
    with np.errstate(invalid="ignore"):
        checks = [
            ("start", start > d, "a start not after the measurement's day"),
            ("stop", stop < d, "a stop not before the measurement's day"),
            ("stop", stop - start > 1, "a stop at most one day after the start"),
            ("start", np.isnan(stop) & (d - start > 1),
             "a start at most one day before the measurement's day"),
            ("stop", np.isnan(start) & (stop - d > 1),
             "a stop at most one day after the measurement's day"),
        ]
    first = [int(np.argmax(wrong)) if wrong.any() else len(d) for _, wrong, _ in checks]
    row = min(first)
    if row < len(d):
        name, _, what = checks[first.index(row)]
        other = "start" if "the start" in what else "day"
        shown = field_text(row, k_of[other])
        raise ColumnsFileError(table.path, int(lines[row]),
                               f"column {k_of[name]} ({name}): expected {what} {shown}, "
                               f"found {field_text(row, k_of[name])!r}")
