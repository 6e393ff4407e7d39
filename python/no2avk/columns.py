"""The station's retrieved columns: the text table the retrieval writes
(its grammar, columns and ranges are those of docs/file-formats.md).

Missing numbers ("nan", empty, or GEOMS' fill value -900000) read as NaN.
Every problem is a ColumnsFileError naming the file, the line, the field
and what was expected.  The whole file is split once, with NumPy on its
bytes; each column's numbers are converted at once by float()'s grammar
(less its "_" and blanks): by arithmetic on the whole column when all have
the one form printf gives them, else a length at a time; and each whole
column checked after.
"""

import dataclasses
import os
import re
import sys

import numpy as np

from .errors import InputFileError
from .input_file import open_input
from .matching import time_key
from .powers_of_ten import EXACT, POWERS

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

# The closed range of each number: from the least double above 0 for the
# air mass factor, finite for a start or stop (day's bound keeps the time
# arithmetic exact).
_LARGEST = sys.float_info.max
_RANGE = {
    "year": YEARS, "day": (-1e6, 1e6), "column": COLUMN_RANGE, "random": COLUMN_RANGE,
    "systematic": COLUMN_RANGE, "amf": (5e-324, 100.0), "start": (-_LARGEST, _LARGEST),
    "stop": (-_LARGEST, _LARGEST), "view_azimuth": (0.0, 360.0), "aod": (0.0, 5.0),
    "wind_speed": (0.0, 100.0), "wind_direction": (0.0, 360.0),
}

# Bytes float() takes around or inside a number but the grammar does not
# (a blank or a tab is inside a value only between quotes).
_NOT_IN_NUMBERS = np.zeros(256, dtype=bool)
_NOT_IN_NUMBERS[list(b"\x00\t\x0b\x0c\r _")] = True
_CLOUDS = np.array([c.encode() for c in CLOUD_CONDITIONS])
# The form of a number as printf writes it, each digit read as "9": sign,
# digits, point and digits, exponent.
_USUAL = re.compile(rb"([+-]?)(9*)(?:\.(9*))?(?:[eE]([+-]?)(9{1,3}))?")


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
        return Columns(**{f.name: getattr(self, f.name) if f.name in ("path", "given")
                          else getattr(self, f.name)[index] for f in dataclasses.fields(self)})


def read_columns(path):
    """Read a columns table; returns Columns or raises ColumnsFileError.

    >>> t = read_columns("columns.txt")          # doctest: +SKIP
    >>> t.lines[0], t.year[0], t.day[0], t.column[0]   # doctest: +SKIP
    (2, 2013, 15.27083, 3.1e+15)
    """
    path = os.fspath(path)
    with open_input(path) as f:
        data, n = _read(path, f)
    split = _Split(data, n)
    names, rows, start, end = split.table(path)
    k_of = {name: k for k, name in enumerate(names, 1)}

    def field_text(row, k):
        return data[start[k - 1, row]:end[k - 1, row]].decode("utf-8")

    def bad(name, wrong, value=None):
        if wrong.any():
            i = int(np.argmax(wrong))
            hint = "" if value is None else _unit_hint(value[i])
            raise ColumnsFileError(path, int(rows[i]) + 1,
                                   f"column {k_of[name]} ({name}): expected {EXPECTED[name]}, "
                                   f"found {field_text(i, k_of[name])!r}{hint}")

    out = {}
    for name, first, last in zip(names, start, end):
        if name == "cloud":
            cloud = np.zeros(len(rows), dtype=_CLOUDS.dtype)
            known = np.ones(len(rows), dtype=bool)
            for index, texts in split.texts(first, last):
                # (a NUL at the end of a text is no part of a NumPy byte string)
                known[index] = np.isin(texts, _CLOUDS) & (
                    np.char.str_len(texts) == texts.itemsize)
                cloud[index] = texts
            bad(name, ~known)
            out[name] = cloud.astype(f"U{max(1, int(np.char.str_len(cloud).max(initial=1)))}")
            continue
        v, wrong = split.numbers(first, last)
        v[v == FILL_VALUE] = np.nan
        lo, hi = _RANGE[name]
        with np.errstate(invalid="ignore"):
            wrong |= (v < lo) | (v > hi)
            if name in ("year", "day"):         # must be given; a year whole
                wrong |= v != np.floor(v) if name == "year" else np.isnan(v)
        bad(name, wrong, v if _RANGE[name] == COLUMN_RANGE else None)
        out[name] = v.astype(np.int64) if name == "year" else v
    out.update({name: np.full(len(rows), "" if name == "cloud" else np.nan)
                for name in OPTIONAL if name not in out})
    table = Columns(path=path, lines=rows + 1, given=frozenset(names), **out)
    _check_times(table, k_of, field_text)
    return table


def _read(path, f):
    """The file's bytes with a zero after them that ends the last value (a
    byte-order mark blanked) and their count; checked to be UTF-8 with LF
    or CR LF lines."""
    data = bytearray(os.fstat(f.fileno()).st_size + 1)
    n = f.readinto(memoryview(data)[:-1])                # as long as it was when opened
    if data.startswith(b"\xef\xbb\xbf"):
        data[:3] = b"   "
    try:
        if not data.isascii():                 # ASCII is UTF-8 already
            data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise ColumnsFileError(path, data.count(b"\n", 0, e.start) + 1, "expected UTF-8 text, "
                               f"found the byte 0x{data[e.start]:02X}") from None
    if b"\n" not in data and b"\r" in data[:n].rstrip(b"\r"):
        raise ColumnsFileError(path, None, "expected lines that end in LF or CR LF, found "
                                           "lines that end in CR only")
    return data, n


class _Split:
    """The whole file split once by the grammar of the module, on its bytes.

    Each value, in file order, has its bytes [``start``, ``end``) with the
    quotes off (an empty one is empty); ``wrong`` are those with a quote
    out of place.  Each line (0-based) has ``count`` values (none when blank
    or a comment), from the one at ``at``."""

    def __init__(self, data, n):
        self.data = data
        b = np.frombuffer(data, np.uint8)
        scratch = np.empty(len(b), dtype=bool)      # one mask after the other
        ends = np.flatnonzero(np.equal(b[:n], 10, out=scratch[:n]))
        first, last = np.concatenate([[0], ends + 1]), np.append(ends, n)
        if b"\r" in data:
            # The carriage returns that end a line are the line end's.
            at = last
            while len(at := at[b[at - 1] == 13]):
                at -= 1
                b[at] = ord(" ")
        if b"#" in data:
            hashes = np.flatnonzero(b == ord("#"))
            of, one = np.unique(np.searchsorted(ends, hashes), return_index=True)
            b[_ranges(len(b), hashes[one], last[of])] = ord(" ")   # from the first of a line
        # Every byte above the blank but the comma is a value's; a control
        # character too, but the tab and the line end.
        value = b > 32
        if b"," in data:
            value &= b != ord(",")
        tabs = np.count_nonzero(np.equal(b[:n], 9, out=scratch[:n])) if b"\t" in data else 0
        controls = np.count_nonzero(np.less(b[:n], 32, out=scratch[:n])) > len(ends) + tabs
        if controls:
            value[:n] |= (b[:n] < 32) & (b[:n] != 9) & (b[:n] != 10)
        quotes = np.flatnonzero(b == ord('"')) if b'"' in data else []
        if len(quotes):
            # From a quote to the next of its line (or the line's end) all is the value's.
            of = np.searchsorted(ends, quotes)
            rank = np.arange(len(of)) - np.searchsorted(of, of)
            opening = np.flatnonzero(rank % 2 == 0)
            after = np.minimum(opening + 1, len(quotes) - 1)
            closed = (opening + 1 < len(quotes)) & (of[after] == of[opening])
            value |= _ranges(len(b), quotes[opening] + 1,
                             np.where(closed, quotes[after], last[of[opening]]))
        edges = np.flatnonzero(np.not_equal(value[1:], value[:-1], out=scratch[:-1]))
        edges += 1
        start, end = (np.concatenate([[0], edges]) if value[0] else edges).reshape(-1, 2).T
        commas = np.flatnonzero((b == ord(",")) & ~value) if b"," in data else []
        if len(commas):
            # An empty value where a comma follows another or the line's
            # start, or ends its line.
            of = np.searchsorted(ends, commas)
            before = np.searchsorted(end, commas, side="right") - 1
            empty = np.where(before < 0, -1, end[before]) <= np.maximum(
                np.concatenate([[-1], commas[:-1]]), first[of])
            following = np.searchsorted(start, commas)
            ending = ((np.append(start, len(b))[following] > last[of])
                      & (np.append(commas[1:], len(b)) > last[of]))
            at = np.sort(np.concatenate([commas[empty], commas[ending] + 1]))
            where = np.searchsorted(start, at)
            start, end = np.insert(start, where, at), np.insert(end, where, at)
        self.wrong = []
        if len(quotes):
            held = np.searchsorted(quotes, end) - np.searchsorted(quotes, start)
            quoted = (held == 2) & (b[start] == ord('"')) & (b[end - 1] == ord('"'))
            self.wrong = np.flatnonzero((held > 0) & ~quoted)
            start[quoted] += 1
            end[quoted] -= 1
        self.start, self.end = start, end
        self.at = np.searchsorted(start, first)
        self.count = np.diff(np.append(self.at, len(start)))
        # Where float() would take a byte that no number of the grammar holds
        # (a blank or a tab in quotes, a control character, "_").
        odd = len(quotes) or controls or data.find(b"_", 0, n) >= 0
        self.odd = np.flatnonzero(_NOT_IN_NUMBERS[b] & value) if odd else []

    def _text(self, i):
        return self.data[self.start[i]:self.end[i]].decode("utf-8")

    def _error(self, path, i):
        line, text = np.searchsorted(self.at, i, side="right") - 1, self._text(i)
        if text.startswith('"') and text.count('"') == 1:
            what = "a closing double quote, found the line's end"
        else:
            ch = text[text.index('"', 1) + 1] if text.startswith('"') else '"'
            what = f"a blank, tab or comma after the value, found {ch!r}"
        return ColumnsFileError(path, int(line) + 1,
                                f"column {i - self.at[line] + 1}: expected {what}")

    def table(self, path):
        """The column names, the rows' lines (0-based), and their fields' starts
        and ends as (names, rows) arrays; or a ColumnsFileError."""
        lines = np.flatnonzero(self.count)
        if not len(lines):
            raise ColumnsFileError(path, None, "expected a line naming the columns "
                                               f"({' '.join(REQUIRED)} ...), found none")
        # The first line where a quote is out of place, and where a row is too wide or narrow.
        quote = np.searchsorted(self.at, self.wrong[:1], side="right") - 1
        if lines[0] in quote:
            raise self._error(path, self.wrong[0])
        at = self.at[lines[0]]
        names = [self._text(i) for i in range(at, at + self.count[lines[0]])]
        _header(path, lines[0] + 1, names)
        rows = lines[1:]
        width = rows[self.count[rows] != len(names)][:1]
        if len(quote) and (not len(width) or quote[0] <= width[0]):
            raise self._error(path, self.wrong[0])
        if len(width):
            raise ColumnsFileError(path, int(width[0]) + 1,
                                   f"expected {len(names)} values ({' '.join(names)}), "
                                   f"found {self.count[width[0]]}")
        # Each column's starts and ends in one run of memory: gathered from far faster.
        first, shape = len(self.start) - rows.size * len(names), (len(rows), len(names))
        return names, rows, *(np.ascontiguousarray(a[first:].reshape(shape).T)
                              for a in (self.start, self.end))

    def texts(self, start, end):
        """The fields [start, end) that are not empty as NumPy byte strings, a
        length at a time: pairs of the fields' indices and their texts."""
        length = end - start
        for width in np.unique(length[length > 0]):
            index = np.flatnonzero(length == width)
            texts = np.ndarray(len(self.data) - width + 1, f"S{width}", self.data, strides=(1,))
            yield index, texts[start[index]]

    def numbers(self, start, end):
        """Each field's number, NaN where empty; and which fields are none."""
        wrong = (np.searchsorted(self.odd, end) > np.searchsorted(self.odd, start)
                 if len(self.odd) else np.zeros(len(start), dtype=bool))
        read = (end > start) & ~wrong
        at = slice(None) if read.all() else np.flatnonzero(read)
        usual = _usual(self.data, start[at], end[at])
        if usual is not None and isinstance(at, slice):
            return usual, wrong
        values = np.full(len(start), np.nan)
        if usual is not None:
            values[at] = usual
            return values, wrong
        at = np.arange(len(start))[at]
        for index, texts in self.texts(start[at], end[at]):
            values[at[index]], good = _numbers(texts)
            wrong[at[index[good:good + 1]]] = True
        return values, wrong


def _numbers(texts):
    """The numbers float() reads in ``texts`` (NumPy byte strings) up to the
    first that is none, NaN from there on; and how many were read."""
    try:
        return texts.astype(np.float64), len(texts)
    except ValueError:                   # one text at a time, up to the one
        values = np.full(len(texts), np.nan)
        for good, text in enumerate(texts):
            try:
                values[good] = float(text)
            except ValueError:
                return values, good


def _usual(data, start, end):
    """The numbers of the fields [start, end) of ``data`` when all have the
    form of the first, as printf writes a column (their digits at the same
    places from the right, a shorter one read with leading zeros), by
    whole-array arithmetic; else None.  A significand of at most 15 digits
    times or over an exact power of ten is rounded once, so each equals
    float() of its text.  (In place where it can: fresh memory costs more
    than the arithmetic.)"""
    length = end - start
    if not len(length) or length.min() == 0 or length.max() > 32 or end[0] < length.max():
        return None
    width = int(length.max())
    c = np.ndarray(len(data) - width + 1, f"S{width}", data, strides=(1,))[end - width]
    c = c.view(np.uint8).reshape(-1, width)
    for j in range(width - int(length.min())):          # before a shorter one's start
        c[length < width - j, j] = ord("0")
    digits = np.subtract(c, 48, out=c)
    # Every digit read as "9", every other byte as itself: one form for all.
    forms = np.maximum(digits, 9)
    forms += 48
    forms = forms.view(f"S{width}")[:, 0]
    if not (forms == forms[0]).all():
        return None
    form = forms[0]
    m = _USUAL.fullmatch(form)
    mantissa = [j for j in range(m.start(2), max(m.end(2), m.end(3))) if form[j] == ord("9")] \
        if m else []
    if not 0 < len(mantissa) <= 15:
        return None
    value = np.zeros(len(c))
    for j in mantissa:
        value *= 10
        value += digits[:, j]
    scale = np.zeros(1 if m[5] is None else len(c), dtype=np.int64)
    for j in range(*m.span(5)) if m[5] else ():
        scale *= 10
        scale += digits[:, j]
    if m[4] == b"-":
        np.negative(scale, out=scale)
    scale -= len(m[3] or b"")                   # the decimals
    low, high = scale.min(), scale.max()
    if max(-low, high) > EXACT:
        return None
    if low < 0:
        value /= np.take(POWERS, np.maximum(-scale, 0))
    if high > 0:
        value *= np.take(POWERS, np.maximum(scale, 0, out=scale))
    return np.negative(value, out=value) if m[1] == b"-" else value


def _ranges(n, starts, ends):
    """A mask of n bytes, True in each of the disjoint ranges [start, end)."""
    delta = np.zeros(n + 1, np.int8)
    delta[starts] += 1
    delta[ends] -= 1
    return np.cumsum(delta[:-1], dtype=np.int8) > 0


def _header(path, number, names):
    seen = {}
    for k, name in enumerate(names, 1):
        if name not in REQUIRED + OPTIONAL:
            raise ColumnsFileError(path, number, f"column {k}: expected a column name ("
                                                 f"{', '.join(REQUIRED + OPTIONAL)}), "
                                                 f"found {name!r}")
        if name in seen:
            raise ColumnsFileError(path, number, f"column {k}: {name!r} named twice "
                                                 f"(first in column {seen[name]})")
        seen[name] = k
    if missing := [n for n in REQUIRED if n not in seen]:
        raise ColumnsFileError(path, number, f"expected the required column(s) "
                                             f"{', '.join(missing)} in the column names, "
                                             f"found {' '.join(names)!r}")


def _unit_hint(value):
    """What a column out of range would be in another unit, or ""."""
    lo, hi = COLUMN_RANGE
    value = float(value)                 # a Python float: 1e308 times a factor is inf, silently
    fits = [f"{unit} (×{f'{factor:g}'.replace('e+', 'e')} = "
            f"{f'{value * factor:.3g}'.replace('e+', 'e')} molec/cm2)"
            for unit, factor in OTHER_UNITS if lo <= value * factor <= hi]
    return ": looks like " + " or ".join(fits) if fits and value > 0 else ""


def _check_times(table, k_of, field_text):
    y, d, lines = table.year, table.day, table.lines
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
    with np.errstate(invalid="ignore", over="ignore"):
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
        shown = field_text(row, k_of["start" if "the start" in what else "day"])
        raise ColumnsFileError(table.path, int(lines[row]),
                               f"column {k_of[name]} ({name}): expected {what} {shown}, "
                               f"found {field_text(row, k_of[name])!r}")
