"""The measurement records of a result file, decoded as whole arrays.

A block of records read into one buffer is a (rows, 689) byte array.  Its
fields in the usual form ("0.1234E-05", "-.1234E+01") are checked and
converted one character position at a time, for all fields at once; any
other field (asterisks, a three-digit exponent, a fault) on its own."""

import re

import numpy as np

from .errors import ResultFileError
from .layout import (CELL, DAY_COLS, ENCODING, FIRST_VALUE_COL, HEADER_LINES, LAYERS,
                     LINE_LENGTH, RECORD_LENGTH, YEAR_COLS)
from .powers_of_ten import EXACT, POWERS

# Records per block: the block and the few (rows, 60) arrays made from it
# stay in the processor's caches, and a (rows, 60) array of flags under the
# 128 KiB from which the C library maps fresh pages for every new array.
BLOCK_ROWS = 2048


def crlf_lines(path, data, number, hint=""):
    """(number, text, offset after it) of each line of ``data`` that ends in
    LF, the first numbered ``number``; each must end in CR LF and hold no
    other CR (``hint`` says more on a line that ends in LF alone)."""
    pos = 0
    while (end := data.find(b"\n", pos)) >= 0:
        line, pos = data[pos:end], end + 1
        if not line.endswith(b"\r"):
            raise ResultFileError(path, number, "line ends with LF alone; result files have "
                                                "CR LF line ends" + hint)
        if b"\r" in line[:-1]:
            raise ResultFileError(path, number, "stray carriage return inside the line")
        yield number, line[:-1], pos
        number += 1


def _diagnose_body(path, body):
    """Raise the fault of the first line of the body that breaks the record framing."""
    number, pos = HEADER_LINES, 0
    for number, line, pos in crlf_lines(path, body, HEADER_LINES + 1):
        if len(line) != RECORD_LENGTH:
            what = "an empty line" if not line else f"{len(line)} characters"
            raise ResultFileError(path, number,
                                  f"{what}; a measurement record has exactly {RECORD_LENGTH}")
    if pos == len(body):
        raise ResultFileError(path, None, "record framing broken")  # not reached
    raise ResultFileError(path, number + 1, "last line has no line end: the file is incomplete")


def check_framing(path, body):
    """Raise the framing fault of the whole body, if it has one: called once
    something is known to be wrong, as a framing fault anywhere in the file
    usually explains a field fault, and is reported first."""
    n, rest = divmod(len(body), LINE_LENGTH)
    # With one CR and one LF per line, all of them at the line ends, no
    # record can hold a line break of its own.
    if rest or not (body.count(b"\r") == n == body.count(b"\n") and _line_ends(body, n)):
        _diagnose_body(path, body)


def _line_ends(data, n):
    """Whether the n lines in data all end in CR LF after a full record."""
    raw = np.frombuffer(data, dtype=np.uint8, count=n * LINE_LENGTH).reshape(n, LINE_LENGTH)
    return (raw[:, RECORD_LENGTH] == 13).all() and (raw[:, RECORD_LENGTH + 1] == 10).all()


def _bad_record(path, row, col, width, text, expected):
    columns = f"column {col + 1}" if width == 1 else f"columns {col + 1}-{col + width}"
    return ResultFileError(path, HEADER_LINES + 1 + row,
                           f"{columns}: expected {expected}, found {text!r}")


def _is_digit(a):
    # uint8 arithmetic wraps, so one comparison covers both ends of '0'..'9'.
    return (a - np.uint8(48)) <= 9


def _number(digits):
    """The number in the digit rows of every column, non-digits counting as 0."""
    units = np.where(_is_digit(digits), digits - np.uint8(48), np.uint8(0))
    return 10 ** np.arange(len(digits) - 1, -1, -1, dtype=np.int64) @ units


def _integer_field(c):
    """(matches, integer value, all asterisks) of the right-aligned optional
    minus and digits in each column of the bytes c (w, N), row i holding
    the i-th character of every field."""
    blank, minus, digit = c == 32, c == 45, _is_digit(c)
    # Blanks, then a minus or not, then digits up to the last character:
    # every character after a non-blank is a digit.
    ok = ((blank | minus | digit).all(axis=0) & digit[-1]
          & (blank[:-1] | digit[1:]).all(axis=0))
    value = _number(c)
    return ok, np.where(minus.any(axis=0), -value, value), (c == 42).all(axis=0)


def _stamp_fields(path, records, base):
    """Year and fractional day of every record from its first 27 bytes,
    asterisks giving NaN; ``base`` is the record number of the first row.

    Returns years, days, the days in units of 0.00001, the asterisk fields
    as (record, column), and the first fault (a ResultFileError) or None."""
    # One row per column of the record: each operation then runs along
    # all records at once, not along the few characters of one field.
    s = np.ascontiguousarray(records[:, :FIRST_VALUE_COL].T)
    point = DAY_COLS.stop - 6
    year_ok, year, year_star = _integer_field(s[YEAR_COLS])
    whole_ok, whole, _ = _integer_field(s[DAY_COLS.start:point])
    decimals = s[point + 1:DAY_COLS.stop]
    day_ok = whole_ok & (s[point] == 46) & _is_digit(decimals).all(axis=0)
    tenths = _number(decimals)
    negative = (s[DAY_COLS] == 45).any(axis=0)
    day_units = np.where(negative, whole * 100_000 - tenths, whole * 100_000 + tenths)
    day_star = (s[DAY_COLS] == 42).all(axis=0)
    gap_ok = (s[DAY_COLS.stop:] == 32).all(axis=0)
    checks = [
        (YEAR_COLS.start, 6, year_ok | year_star,
         "the year as a right-aligned integer of 6 characters"),
        (YEAR_COLS.stop, 1, s[YEAR_COLS.stop] == 32, "a blank"),
        (DAY_COLS.start, 12, day_ok | day_star,
         "the fractional day right-aligned in 12 characters with 5 decimals"),
        (DAY_COLS.stop, FIRST_VALUE_COL - DAY_COLS.stop, gap_ok, "8 blanks"),
    ]
    fault = None
    bad_rows = ~np.logical_and.reduce([ok for _, _, ok, _ in checks])
    if bad_rows.any():
        row = int(np.argmax(bad_rows))
        col, width, _, expected = next(c for c in checks if not c[2][row])
        fault = _bad_record(path, base + row, col, width,
                            records[row, col:col + width].tobytes().decode(ENCODING), expected)
    years = np.where(year_star, np.nan, year.astype(np.float64))
    # An exact integer over a power of ten: rounded once, as float() would.
    days = np.where(day_star, np.nan, day_units / 100_000.0)
    stars = ([(base + int(r), YEAR_COLS.start) for r in np.flatnonzero(year_star)]
             + [(base + int(r), DAY_COLS.start) for r in np.flatnonzero(day_star)])
    return years, days, day_units, stars, fault


# Records whose year and day are checked at a time after the quick pass.
_STAMP_PIECE = 1 << 16

# A 4-digit significand times or over an exact power of ten.  Index x + 99
# of the multiplier and the divisor (one of them 1) for the printed exponent
# x; beyond the exact powers both are NaN, and such a field is converted on
# its own.
_EXPONENTS = np.arange(-99, 100) - 4
_EXACT = np.abs(_EXPONENTS) <= EXACT
_MULTIPLIER = np.where(_EXACT, POWERS[np.clip(_EXPONENTS, 0, EXACT)], np.nan)
_DIVISOR = np.where(_EXACT, POWERS[np.clip(-_EXPONENTS, 0, EXACT)], np.nan)


# A value field of any valid form: a blank, then asterisks, or "0.dddd" or
# "-.dddd" followed by "E" and a signed two-digit exponent, or by a signed
# three-digit exponent without the "E".
_FIELD = re.compile(rb" (\*{10}|[0-]\.\d{4}(E[+-]\d\d|[+-]\d{3}))")


def _convert_odd(path, block, out, odd, base):
    """Check and convert the fields of the block at ``odd`` (rows, 60) one
    at a time, asterisks giving NaN; ``base`` is the record number of its
    first row.  Returns the asterisk fields as (record, column) and the
    first fault as (record, ResultFileError) or None."""
    stars = []
    for row, k in np.argwhere(odd):
        record, col = base + int(row), FIRST_VALUE_COL + int(k) * CELL
        cell = block[row, col:col + CELL].tobytes()
        form = _FIELD.fullmatch(cell)
        if form is None:
            found = ((col, 1, chr(cell[0]), "a blank") if cell[:1] != b" " else
                     (col + 1, 10, cell[1:].decode(ENCODING),
                      "a 10-character exponent field such as 0.1234E+01 or -.1234E-01"))
            return stars, (record, _bad_record(path, record, *found))
        text = cell[1:].decode(ENCODING)
        if form[2] is None:
            out[row, k] = np.nan
            stars.append((record, col + 1))
        elif text[6] == "E":
            out[row, k] = float(text)
        else:
            value = float(text[:6] + "E" + text[6:])
            # Within the exact powers "-.0000" is a plain zero, as in _decode_usual.
            out[row, k] = value + 0.0 if abs(int(text[6:]) - 4) <= EXACT else value
    return stars, None


def _scratch(rows):
    """The arrays of _decode_usual, made once: fresh ones for every block would
    have the two threads map and fault in new pages all the time.  The
    exponent has the index type of np.take, which would otherwise convert."""
    return (np.empty((CELL, rows, LAYERS), dtype=np.uint8), np.empty((rows, LAYERS), dtype=bool),
            np.empty((rows, LAYERS), dtype=np.int32), np.empty((rows, LAYERS), dtype=np.intp),
            np.empty((rows, LAYERS)))


def _decode_usual(block, out, scratch):
    """Convert every cell of the block as if it had the usual form
    (" 0.1234E+01" or " -.1234E-01"); returns where it has, as (rows, 60)."""
    n = len(block)
    # c[i] is the i-th character of every cell: one copy, after which each
    # character is a compact (n, 60) array, far quicker to work on than the
    # scattered bytes of the records, and small enough to be reused.
    c, minus, significand, exponent, scale = (a[..., :n, :] for a in scratch)
    np.copyto(c, block[:, FIRST_VALUE_COL:RECORD_LENGTH].reshape(n, LAYERS, CELL)
              .transpose(2, 0, 1))
    np.equal(c[1], 45, out=minus)
    usual = ((c[0] == 32) & (minus | (c[1] == 48)) & (c[2] == 46) & (c[7] == 69)
             & ((c[8] == 43) | (c[8] == 45)))
    for i in (3, 4, 5, 6, 9, 10):
        usual &= _is_digit(c[i])
    # The four significand digits and the two exponent digits read as
    # decimal numbers, less the value of their '0' characters.
    np.copyto(significand, c[3])
    for i in (4, 5, 6):
        significand *= 10
        significand += c[i]
    significand -= 48 * 1111
    # "-.0000E+00" is a plain zero, as the integer -0 is.
    np.negative(significand, out=significand, where=minus)
    np.copyto(exponent, c[9])
    exponent *= 10
    exponent += c[10]
    exponent -= 48 * 11
    np.negative(exponent, out=exponent, where=c[8] == 45)
    exponent += 99
    # Clipped: the cells that are not usual may give any index.
    np.take(_MULTIPLIER, exponent, out=scale, mode="clip")
    np.multiply(significand, scale, out=out)
    np.take(_DIVISOR, exponent, out=scale, mode="clip")
    out /= scale
    return usual


def decode_records(path, stream, rows, values, stamps):
    """Decode the ``rows`` records that follow in ``stream`` (a binary file)
    into ``values`` (rows, 60) and ``stamps`` (rows, 27: the bytes before
    the first value field, year and day as printed).

    Returns (years, days, day_units, star count, first star as (record,
    column) or None).  A fault in the framing raises Framing, the first in
    a field FieldFault, for the caller to look at the framing of the whole
    file first.  Year and day are checked after the values, up to their
    first fault: long array operations, which leave the interpreter to the
    thread reading the other file."""
    stars = []
    checked, fault = rows, None
    buf = bytearray(min(rows, BLOCK_ROWS) * LINE_LENGTH)
    scratch = _scratch(min(rows, BLOCK_ROWS))
    for start in range(0, rows, BLOCK_ROWS):
        n = min(BLOCK_ROWS, rows - start)
        if stream.readinto(memoryview(buf)[:n * LINE_LENGTH]) != n * LINE_LENGTH \
                or not _line_ends(buf, n):
            raise Framing()
        block = np.frombuffer(buf, dtype=np.uint8, count=n * LINE_LENGTH).reshape(n, LINE_LENGTH)
        stamps[start:start + n] = block[:, :FIRST_VALUE_COL]
        out = values[start:start + n]
        usual = _decode_usual(block, out, scratch)
        odd = np.isnan(out)
        if not usual.all():
            odd |= ~usual
        if odd.any():
            more, fault = _convert_odd(path, block, out, odd, start)
            stars += more
            if fault is not None:
                # Year and day come first on the line: up to its end.
                checked = fault[0] + 1
                break
    years, days, day_units = np.empty(rows), np.empty(rows), np.empty(rows, dtype=np.int64)
    # In pieces of the file, so that the temporaries stay small beside the values.
    for start in range(0, checked, _STAMP_PIECE):
        piece = slice(start, min(checked, start + _STAMP_PIECE))
        years[piece], days[piece], day_units[piece], more, stamp_fault = _stamp_fields(
            path, stamps[piece], start)
        if stamp_fault is not None:
            raise FieldFault(stamp_fault)
        stars += more
    if fault is not None:
        raise FieldFault(fault[1])
    return years, days, day_units, len(stars), min(stars, default=None)


class Framing(Exception):
    """The records are not framed as whole lines of equal length."""


class FieldFault(Exception):
    """A field fault (its ResultFileError the argument), to be raised once
    the framing of the whole file is known good."""
