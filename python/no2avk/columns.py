"""The station's retrieved columns: the text table the retrieval writes.

"#" starts a comment; the first other line names the columns; blanks, tabs
or commas separate the values ("a,,b" leaves the middle one empty, and a
value holding a blank, such as a cloud condition, is written in double
quotes).  Columns, in molec/cm2 and fractional days of the time series:

    year day column random systematic [amf] [start] [stop] [cloud] [view_azimuth]

Every problem is a ColumnsFileError naming the file, the line, the field
and what was expected.
"""

import dataclasses
import io
import os
import re

import numpy as np

from .errors import InputFileError

REQUIRED = ("year", "day", "column", "random", "systematic")
OPTIONAL = ("amf", "start", "stop", "cloud", "view_azimuth")
CLOUD_CONDITIONS = ("clear-sky", "thin clouds", "thick clouds", "broken clouds", "")

# What each column holds, for the messages.
EXPECTED = {
    "year": "the year as an integer",
    "day": "the fractional day as a number",
    "column": "the NO2 column as a number (molec/cm2)",
    "random": "a non-negative number (random uncertainty, molec/cm2)",
    "systematic": "a non-negative number (systematic uncertainty, molec/cm2)",
    "amf": "a positive number (air mass factor)",
    "start": "the fractional day of the start as a number",
    "stop": "the fractional day of the stop as a number",
    "cloud": "one of " + ", ".join(f'"{c}"' for c in CLOUD_CONDITIONS[:-1]) + " or empty",
    "view_azimuth": "a number of degrees from 0 to 360",
}

_PLAIN = re.compile(r"[ \t]*,[ \t]*|[ \t]+")
_UNQUOTED = re.compile(r'[^ \t,"]+')


class ColumnsFileError(InputFileError):
    """A columns table that cannot be read; path and line (1-based) say where."""


@dataclasses.dataclass(frozen=True)
class Columns:
    """The table as arrays, one entry per row in file order; optional
    columns absent from the file are None."""
    path: str
    lines: np.ndarray          # line number of each row
    year: np.ndarray           # int64
    day: np.ndarray
    column: np.ndarray         # molec/cm2
    random: np.ndarray
    systematic: np.ndarray
    amf: np.ndarray = None
    start: np.ndarray = None
    stop: np.ndarray = None
    cloud: list = None
    view_azimuth: np.ndarray = None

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
            if value is None or field.name == "path":
                picked[field.name] = value
            elif isinstance(value, list):
                picked[field.name] = [value[i] for i in index]
            else:
                picked[field.name] = value[index]
        return Columns(**picked)


def _split(path, number, text):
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


def _bad(path, number, k, name, text):
    raise ColumnsFileError(path, number,
                           f"column {k} ({name}): expected {EXPECTED[name]}, found {text!r}")


def _numbers(path, lines, texts, k, name, table_text):
    """A column as float64: ``texts`` is the column's texts, or the numbers
    already read (``table_text(i)`` then gives the text of row i)."""
    if isinstance(texts, np.ndarray):
        ok = np.isfinite(texts)
        if not ok.all():
            i = int(np.argmin(ok))
            _bad(path, lines[i], k, name, table_text(i))
        return texts
    try:
        values = np.array(texts, dtype=np.float64)
    except ValueError:
        values = None
    ok = None if values is None else np.isfinite(values)
    if values is None or not ok.all() or any("_" in t for t in texts):
        for number, text in zip(lines, texts):
            try:
                v = float(text)
            except ValueError:
                _bad(path, number, k, name, text)
            if not np.isfinite(v) or "_" in text:
                _bad(path, number, k, name, text)
    return values


def read_columns(path):
    """Read a columns table; returns Columns or raises ColumnsFileError."""
    path = os.fspath(path)
    with open(path, "rb") as f:
        data = f.read()
    try:
        if not data.isascii():                 # ASCII is UTF-8 already
            data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data[:e.start].count(b"\n") + 1
        raise ColumnsFileError(path, line, "expected UTF-8 text, found the byte "
                                           f"0x{data[e.start]:02X}") from None
    names, lines, by_name = _texts(path, data)
    k_of = {name: k for k, name in enumerate(names, 1)}
    all_lines = None

    def field_text(row, k):
        nonlocal all_lines
        texts = by_name[names[k - 1]]
        if not isinstance(texts, np.ndarray):
            return texts[row]
        if all_lines is None:
            all_lines = data.decode("utf-8").split("\n")
        number = int(lines[row])
        return _split(path, number, _content(all_lines[number - 1]))[k - 1]

    values = {}
    for name in names:
        texts = by_name[name]
        k = k_of[name]
        if name == "cloud":
            for number, t in zip(lines, texts):
                if t not in CLOUD_CONDITIONS:
                    _bad(path, number, k, name, t)
            values[name] = texts
            continue
        v = _numbers(path, lines, texts, k, name, lambda i: field_text(i, k))
        if name == "year":
            whole = v == np.floor(v)
            if not whole.all():
                i = int(np.argmin(whole))
                _bad(path, lines[i], k, name, field_text(i, k))
            v = v.astype(np.int64)
        bad = None
        if name in ("random", "systematic"):
            bad = v < 0
        elif name == "amf":
            bad = v <= 0
        elif name == "view_azimuth":
            bad = (v < 0) | (v > 360)
        if bad is not None and bad.any():
            i = int(np.argmax(bad))
            _bad(path, lines[i], k, name, field_text(i, k))
        values[name] = np.ascontiguousarray(v)
    table = Columns(path=path, lines=lines, **values)
    _check_times(table, k_of)
    return table


_BLANK_LINE = re.compile(rb"\n[ \t\r]*\n")
_BLANKS_TO_THE_END = re.compile(rb"[ \t\r\n\x0b\x0c]*\Z")


def _plain(data, start, end):
    """Whether the rows, data[start:end] (the line end before them at
    start - 1, trailing blanks and line ends stripped), are for the fast
    path: no comment, quote, comma or blank line.  Bytes stand for the
    text here: in UTF-8 no other character holds these.  Substring tests
    run at memory speed, on the file's own bytes; the pattern only when a
    line starts with a blank."""
    if any(data.find(c, start, end) >= 0 for c in (b"#", b'"', b",", b"\n\n", b"\n\r\n")):
        return False
    if data.startswith((b"\n", b"\r\n"), start):
        return False                       # the first row is blank
    if (data.find(b"\n ", start, end) >= 0 or data.find(b"\n\t", start, end) >= 0
            or data.startswith((b" ", b"\t"), start)):
        return _BLANK_LINE.search(data, start - 1, end) is None
    return True


def _texts(path, data):
    """The column names, the line number of each row, and each column's
    texts by name, from the file's bytes (UTF-8)."""
    number, pos, names = 0, 0, None
    while pos <= len(data):
        end = data.find(b"\n", pos)
        end = len(data) if end < 0 else end
        number += 1
        body = _content(data[pos:end].decode("utf-8"))
        pos = end + 1
        if body:
            names = _split(path, number, body)
            _header(path, number, names)
            break
    if names is None:
        raise ColumnsFileError(path, None, "expected a line naming the columns "
                                           f"({' '.join(REQUIRED)} ...), found none")
    if pos >= len(data) or _BLANKS_TO_THE_END.match(data, pos):
        return names, np.zeros(0, dtype=np.int64), {n: [] for n in names}
    # The retrieval's usual table: every line a row of plain values, split
    # in one call.  Anything else goes line by line, which also finds the
    # line of a fault.
    end = len(data)
    while data[end - 1] in b" \t\r\n":
        end -= 1
    if _plain(data, pos, end):
        # numpy counts the line ends ten times faster than bytes.count.
        count = int(np.count_nonzero(np.frombuffer(data, np.uint8, end - pos, pos) == 10)) + 1
        lines = np.arange(number + 1, number + 1 + count, dtype=np.int64)
        if "cloud" not in names:
            # All numbers: numpy's own parser, stricter than float() (no "1_0"),
            # on the bytes after the names (it reads bytes faster than text;
            # the file object shares them, and blank lines at the end it skips).
            rows = io.BytesIO(data)
            rows.seek(pos)
            try:
                table = np.loadtxt(rows, dtype=np.float64, ndmin=2, encoding="utf-8")
            except ValueError:
                table = None                   # found again, and named, line by line
            if table is not None and table.shape == (count, len(names)):
                return names, lines, {n: table[:, k] for k, n in enumerate(names)}
        else:
            tokens = data[pos:end].decode("utf-8").split()
            if len(tokens) == count * len(names):
                return names, lines, {n: tokens[k::len(names)] for k, n in enumerate(names)}
    rows = []
    lines = []
    for offset, raw in enumerate(data[pos:].decode("utf-8").split("\n"), number + 1):
        body = _content(raw)
        if not body:
            continue
        fields = _split(path, offset, body)
        if len(fields) != len(names):
            raise ColumnsFileError(path, offset, f"expected {len(names)} values "
                                                 f"({' '.join(names)}), found {len(fields)}")
        rows.append(fields)
        lines.append(offset)
    columns = [list(c) for c in zip(*rows)] if rows else [[] for _ in names]
    return names, np.array(lines, dtype=np.int64), dict(zip(names, columns))


def _content(raw):
    """The line without its comment and line end, or "" when nothing is left."""
    body = raw.rstrip("\r")
    cut = body.find("#")
    if cut >= 0:
        body = body[:cut]
    return body if body.strip(" \t") else ""


def _check_times(table, k_of):
    y, d, lines = table.year, table.day, table.lines
    if len(lines) > 1:
        later = (y[1:] > y[:-1]) | ((y[1:] == y[:-1]) & (d[1:] > d[:-1]))
        if not later.all():
            i = int(np.argmin(later)) + 1
            same = y[i] == y[i - 1] and d[i] == d[i - 1]
            what = (f"a time after line {lines[i - 1]}'s, found the same year and day"
                    if same else
                    f"times in ascending order, found {y[i]} {d[i]!r} after {y[i - 1]} "
                    f"{d[i - 1]!r} at line {lines[i - 1]}")
            raise ColumnsFileError(table.path, int(lines[i]),
                                   f"column {k_of['day']} (day): expected {what}")
    if table.start is not None and table.stop is not None:
        wrong = table.start > table.stop
        if wrong.any():
            i = int(np.argmax(wrong))
            raise ColumnsFileError(table.path, int(lines[i]),
                                   f"column {k_of['stop']} (stop): expected a stop not before "
                                   f"the start {table.start[i]!r}, found {table.stop[i]!r}")
