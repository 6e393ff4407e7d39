"""The five header lines of a result file: title, station, wavelength, column title."""

import warnings

from .errors import ResultFileError, ResultFileWarning
from .layout import (ENCODING, HEADER_LABELS, HEADER_LINES, KERNEL_COLUMNS, KERNEL_TITLE,
                     PROFILE_TITLE, PROFILE_UNITS, _HEADER_VALUE, _PROFILE_COLUMNS_HEAD,
                     _WIDE_LONGITUDE)


def _split_header(path, data):
    """Return the five header lines as text and the offset of the body."""
    lines, pos = [], 0
    for number in range(1, HEADER_LINES + 1):
        end = data.find(b"\n", pos)
        if end < 0 and pos == len(data):
            raise ResultFileError(path, None, f"file ends after {number - 1} lines; a result "
                                              f"file starts with {HEADER_LINES} header lines")
        if end < 0:
            raise ResultFileError(path, number, "line has no line end: the file is incomplete")
        line = data[pos:end]
        if not line.endswith(b"\r"):
            raise ResultFileError(path, number,
                                  "line ends with LF alone; result files have CR LF line ends "
                                  "(was the file converted to Unix line ends?)")
        if b"\r" in line[:-1]:
            raise ResultFileError(path, number, "stray carriage return inside the line")
        lines.append(line[:-1].decode(ENCODING))
        pos = end + 1
    return lines, pos


def _header_value(path, number, line, label, key):
    if not line.startswith(label):
        hint = (" (the degree sign is UTF-8 here; the tool writes the single byte 0xB0)"
                if "\u00c2\u00b0" in line else "")
        raise ResultFileError(path, number, f"expected a line starting {label!r}, "
                                            f"found {line!r}{hint}")
    field = line[len(label):]
    if len(field) == 6 and field == "******":
        warnings.warn(f"{path}:{number}: {key} was too wide for its field "
                      "(asterisks); read as NaN", ResultFileWarning, stacklevel=6)
        return float("nan")
    if ((len(field) == 6 and _HEADER_VALUE.fullmatch(field))
            or (key == "station_longitude" and _WIDE_LONGITUDE.fullmatch(field))):
        return float(field)
    raise ResultFileError(path, number, f"expected a 6-character value with 2 decimals "
                                        f"after the label, found {field!r}")


def _parse_header(path, lines, title):
    if lines[0] != title:
        other = PROFILE_TITLE if title == KERNEL_TITLE else KERNEL_TITLE
        hint = " (kernel and profile files swapped?)" if lines[0] == other else ""
        raise ResultFileError(path, 1, f"expected title {title!r}, found {lines[0]!r}{hint}")
    values = {}     # a loop, not a comprehension: the warnings' stack level counts frames
    for number, (key, label) in enumerate(HEADER_LABELS, start=2):
        values[key] = _header_value(path, number, lines[number - 1], label, key)
    return values


def _profile_unit(path, line):
    word = line[len(_PROFILE_COLUMNS_HEAD):-1]
    if line.startswith(_PROFILE_COLUMNS_HEAD) and line.endswith(")") and word in PROFILE_UNITS:
        return word
    raise ResultFileError(
        path, 5, "expected the profile column title ending 'unit: molec/cm3)' or "
                 f"'unit: vmr)', found {line!r}")


def _kernel_columns(path, line):
    if line != KERNEL_COLUMNS:
        raise ResultFileError(path, 5, f"expected the column title {KERNEL_COLUMNS!r}, "
                                       f"found {line!r}")
