"""The tool's parameter file, "input_file_no2_avk.dat", read as the tool reads it.

Eighteen lines: a free title of two lines, then a label line before each
value: wavelength (line 4), latitude (6), longitude (8), albedo mode (10),
albedo (12), the time-series file name (14, fixed width), progress (16)
and profile unit (18).  A value is the first item of its line; whatever
follows it is a comment, and lines holding only blanks before it are
passed over (moving every later line down).  Items are separated by
blanks, tabs, commas and line ends; a CR before the LF is a blank.  A
number has an optional sign, digits with an optional point, and an
optional exponent after E, e, D or d; it ends at a separator, a slash or
the end of the line.  The value is the correctly rounded double, as the
tool's reader gives it; one too small for a double is zero, one too large
is refused, as by the tool.

    >>> p = read_parameters("my_station/input_file_no2_avk.dat")  # doctest: +SKIP
    >>> p.latitude, p.latitude_line                                # doctest: +SKIP
    (46.5475, 6)
"""

import os
from typing import NamedTuple

from .errors import InputFileError
from .input_file import open_input

PARAMETER_FILE = "input_file_no2_avk.dat"
SERIES_NAME_WIDTH = 30

_SEPARATORS = b" \t,\r"
_INT32 = (-2 ** 31, 2 ** 31 - 1)


class ParameterFileError(InputFileError):
    """A parameter file the tool itself would refuse."""


class RunParameters(NamedTuple):
    """The values of a parameter file, with the lines the location stood on."""
    wavelength: float
    latitude: float
    longitude: float
    albedo_mode: int
    albedo: float
    series_file: str        # the name with the blanks around it removed
    show_progress: int
    profile_unit: int
    latitude_line: int
    longitude_line: int


class _Reader:
    """The tool's free-format reads over the bytes of one file."""

    def __init__(self, path, data):
        self.path, self.data, self.pos, self.line = path, data, 0, 1

    def fail(self, line, expected, found):
        raise ParameterFileError(self.path, line, f"expected {expected}, found {found}")

    def _skip_to_item(self, expected):
        data = self.data
        while self.pos < len(data) and data[self.pos] in b" \t,\r\n":
            self.line += data[self.pos] == 0x0A
            self.pos += 1
        if self.pos >= len(data):
            self.fail(self.line, expected, "end of file")

    def _token(self):
        """The item at the position: a lone slash, or up to a separator,
        a line end or a slash."""
        data, start = self.data, self.pos
        if data[start] == 0x2F:
            end = start + 1
        else:
            end = start
            while end < len(data) and data[end] not in b" \t,\r\n/":
                end += 1
        return data[start:end]

    def number(self, what):
        expected = f"a number ({what})"
        self._skip_to_item(expected)
        token = self._token()
        line = self.line
        self.pos += len(token)
        value = _number(token)
        if value is None:
            self.fail(line, expected, _quote(token))
        if value in (float("inf"), float("-inf")):
            self.fail(line, expected, _quote(token) + " (out of range)")
        return value, line

    def integer(self, what):
        expected = f"an integer ({what})"
        self._skip_to_item(expected)
        token = self._token()
        line = self.line
        self.pos += len(token)
        digits = token[1:] if token[:1] == b"+" else token
        body = digits[1:] if digits[:1] == b"-" and token[:1] != b"+" else digits
        if not body or not body.isdigit():
            self.fail(line, expected, _quote(token))
        value = int(digits)
        if not _INT32[0] <= value <= _INT32[1]:
            self.fail(line, expected, _quote(token) + " (out of range)")
        return value

    def end_read(self):
        end = self.data.find(b"\n", self.pos)
        if end < 0:
            self.pos = len(self.data)
        else:
            self.pos = end + 1
            self.line += 1

    def skip_line(self, what):
        if self.pos >= len(self.data):
            self.fail(self.line, f"a line ({what})", "end of file")
        self.end_read()

    def fixed_width_line(self, width, what):
        if self.pos >= len(self.data):
            self.fail(self.line, what, "end of file")
        end = self.data.find(b"\n", self.pos)
        end = len(self.data) if end < 0 else end
        text = self.data[self.pos:end]
        if text.endswith(b"\r"):
            text = text[:-1]
        line = self.line
        self.end_read()
        return text[:width].ljust(width, b" "), text, line


def _digits(token, i):
    start = i
    while i < len(token) and 0x30 <= token[i] <= 0x39:
        i += 1
    return i, i - start


def _number(token):
    """The value of a whole token in the number grammar, or None."""
    i = 1 if token[:1] in (b"+", b"-") else 0
    i, whole = _digits(token, i)
    fraction = 0
    if i < len(token) and token[i] == 0x2E:
        i, fraction = _digits(token, i + 1)
    if whole + fraction == 0:
        return None
    mantissa_end = i
    if i < len(token) and token[i] in b"EeDd":
        j = i + 1
        if j < len(token) and token[j] in b"+-":
            j += 1
        j, count = _digits(token, j)
        if count == 0:
            return None
        i = j
    if i != len(token):
        return None
    text = token[:mantissa_end] + (b"e" + token[mantissa_end + 1:] if i > mantissa_end else b"")
    return float(text.decode("ascii"))


def _quote(token):
    """A token as the tool's messages quote it."""
    shown = token[:40]
    out = "".join(chr(c) if 0x20 <= c < 0x7F and c not in b'"\\' else f"\\x{c:02x}"
                  for c in shown)
    return '"' + out + ("..." if len(token) > 40 else "") + '"'


def _labelled_number(reader, what):
    reader.skip_line("label")
    value, line = reader.number(what)
    reader.end_read()
    return value, line


def _labelled_integer(reader, what):
    reader.skip_line("label")
    value = reader.integer(what)
    reader.end_read()
    return value


def parse_parameters(path, data):
    """RunParameters from the bytes ``data`` of the parameter file ``path``.

    Raises ParameterFileError, naming the file and line, where the tool
    would stop.

    >>> text = b"t\\nt\\nwl\\n440\\nlat\\n46.5475 N\\nlon\\n7.985\\nm\\n1\\na\\n0.05\\n"
    >>> text += b"s\\nseries.dat\\np\\n0\\nu\\n1\\n"
    >>> p = parse_parameters("input_file_no2_avk.dat", text)
    >>> p.latitude, p.longitude, p.series_file
    (46.5475, 7.985, 'series.dat')
    """
    reader = _Reader(os.fspath(path), bytes(data))
    reader.skip_line("title")
    reader.skip_line("title")
    wavelength, _ = _labelled_number(reader, "wavelength")
    latitude, latitude_line = _labelled_number(reader, "latitude")
    longitude, longitude_line = _labelled_number(reader, "longitude")
    albedo_mode = _labelled_integer(reader, "albedo mode")
    albedo, _ = _labelled_number(reader, "albedo")
    reader.skip_line("label")
    what = "the time-series file name"
    field, line_text, line = reader.fixed_width_line(SERIES_NAME_WIDTH, what)
    name = field.strip(b" ")
    # The tool refuses a name it could not open as written.
    if not name or any(c < 0x20 or c == 0x7F for c in name):
        reader.fail(line, what, _quote(line_text))
    show_progress = _labelled_integer(reader, "show progress")
    profile_unit = _labelled_integer(reader, "profile unit")
    return RunParameters(wavelength, latitude, longitude, albedo_mode, albedo,
                         name.decode("latin-1"), show_progress, profile_unit,
                         latitude_line, longitude_line)


def read_parameters(path):
    """RunParameters of the parameter file at ``path``; OSError when it
    cannot be opened, ParameterFileError where the tool would stop."""
    with open_input(path) as f:
        return parse_parameters(path, f.read())


def header_text(value):
    """``value`` as a result header prints it: two decimals right-aligned in
    six characters, seven when six cannot hold it, else seven asterisks.

    >>> header_text(46.5475), header_text(-120.0), header_text(-0.001)
    (' 46.55', '-120.00', ' -0.00')
    """
    text = f"{value:.2f}"
    if len(text) <= 7:
        return text.rjust(6)
    return "*" * 7
