"""The tool's parameter file, "input_file_no2_avk.dat", read as the tool reads it.

A title of two lines, then a label line before each value: wavelength
(line 4), latitude (6), longitude (8), albedo mode (10), albedo (12), the
time-series file name (14, fixed width), progress (16) and profile unit
(18).  A value is the first item of its line, the rest a comment; lines of
blanks before it are passed over (moving every later line down).  Items
are separated by blanks, tabs, commas and line ends (a CR before the LF is
a blank).  A number is an optional sign, digits with an optional point and
an optional exponent after E, e, D or d, ending at a separator, a slash or
the line's end; its value is the correctly rounded double (zero if too
small, refused if too large), as the tool's reader gives it.
"""

import math
import os
import re
from typing import NamedTuple

from .errors import InputFileError
from .input_file import open_input

PARAMETER_FILE = "input_file_no2_avk.dat"
SERIES_NAME_WIDTH = 30

_BLANKS = re.compile(rb"[ \t,\r\n]*")
# A lone slash, or up to a separator, a line end or a slash.
_ITEM = re.compile(rb"/|[^ \t,\r\n/]+")
_NUMBER = re.compile(rb"([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+))(?:[EeDd]([+-]?[0-9]+))?")
_INTEGER = re.compile(rb"[+-]?[0-9]+")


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

    def next_line(self, expected=None):
        """The rest of the line, without its CR LF, and the position past it;
        the file must not have ended if something is ``expected`` there."""
        if expected and self.pos >= len(self.data):
            self.fail(self.line, expected, "end of file")
        end = self.data.find(b"\n", self.pos)
        text = self.data[self.pos:len(self.data) if end < 0 else end]
        self.pos = len(self.data) if end < 0 else end + 1
        self.line += end >= 0
        return text.removesuffix(b"\r")

    def value(self, what, integer=False):
        """The value after a label line, and the line it stands on."""
        self.next_line("a line (label)")
        expected = f"{'an integer' if integer else 'a number'} ({what})"
        start = _BLANKS.match(self.data, self.pos).end()
        self.line, self.pos = self.line + self.data.count(b"\n", self.pos, start), start
        if start >= len(self.data):
            self.fail(self.line, expected, "end of file")
        token, line = _ITEM.match(self.data, start)[0], self.line
        self.next_line()
        if integer:
            value = int(token) if _INTEGER.fullmatch(token) else None
            too_large = value is not None and not -2 ** 31 <= value < 2 ** 31
        else:
            m = _NUMBER.fullmatch(token)
            value = float((m[1] + b"e" + (m[2] or b"0")).decode()) if m else None
            too_large = value is not None and math.isinf(value)
        if value is None:
            self.fail(line, expected, _quote(token))
        if too_large:
            self.fail(line, expected, _quote(token) + " (out of range)")
        return value, line


def _quote(token):
    """A token as the tool's messages quote it."""
    out = "".join(chr(c) if 0x20 <= c < 0x7F and c not in b'"\\' else f"\\x{c:02x}"
                  for c in token[:40])
    return '"' + out + ("..." if len(token) > 40 else "") + '"'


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
    reader.next_line("a line (title)")
    reader.next_line("a line (title)")
    wavelength, _ = reader.value("wavelength")
    latitude, latitude_line = reader.value("latitude")
    longitude, longitude_line = reader.value("longitude")
    albedo_mode, _ = reader.value("albedo mode", integer=True)
    albedo, _ = reader.value("albedo")
    reader.next_line("a line (label)")
    line = reader.line
    text = reader.next_line("the time-series file name")
    name = text[:SERIES_NAME_WIDTH].strip(b" ")
    # The tool refuses a name it could not open as written.
    if not name or any(c < 0x20 or c == 0x7F for c in name):
        reader.fail(line, "the time-series file name", _quote(text))
    show_progress, _ = reader.value("show progress", integer=True)
    profile_unit, _ = reader.value("profile unit", integer=True)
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
    return text.rjust(6) if len(text) <= 7 else "*" * 7
