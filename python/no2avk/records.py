"""The measurement records of a result file, decoded as whole arrays.

Every record has the same length and its fields the same columns, so a block
of records read into one buffer is a (rows, 689) byte array, and each of the
60 value fields a column of it with a stride of 11 bytes.  A block whose
fields all have the usual form ("0.1234E-05", "-.1234E+01") is checked and
converted with a few array operations per field position; a record with
asterisks, a three-digit exponent or a fault goes through the field-by-field
rules, which also find and name the first fault.
"""

import numpy as np

from .errors import ResultFileError
from .layout import (CELL, DAY_COLS, ENCODING, FIRST_VALUE_COL, HEADER_LINES, LAYERS,
                     LINE_LENGTH, RECORD_LENGTH, YEAR_COLS)

# Records per block: the block's byte array and the few (rows, 60) arrays
# made from it stay in the processor's caches.
BLOCK_ROWS = 2048

# ---------------------------------------------------------------------------
# Framing: CR LF after every record of exactly 687 characters.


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


def check_framing(path, body):
    """Raise the framing fault of the whole body, if it has one.

    Only called once something is known to be wrong: a framing fault anywhere
    in the file is reported before a field fault, as it usually explains it."""
    if len(body) % LINE_LENGTH:
        _diagnose_body(path, body)
    n = len(body) // LINE_LENGTH
    raw = np.frombuffer(body, dtype=np.uint8).reshape(-1, LINE_LENGTH)
    # With one CR and one LF per line, all of them at the line ends, no
    # record can hold a line break of its own.
    framed = (body.count(b"\r") == n and body.count(b"\n") == n
              and (raw[:, RECORD_LENGTH] == 13).all() and (raw[:, RECORD_LENGTH + 1] == 10).all())
    if not framed:
        _diagnose_body(path, body)


# ---------------------------------------------------------------------------
# Field by field: the rules for every form a field may take.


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


def _parse_stamps(path, rec, base):
    """Year and fractional day of every record; asterisk fields give NaN.

    ``base`` is the 0-based record number of rec's first row.  Returns years,
    days, the days in units of 0.00001, the asterisk fields as (record,
    column), and the first fault as (row of rec, raise-function) or None."""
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
        fault = (row, lambda: _bad_record(path, base + row, col, width, text, expected))
    years = np.where(year_star, np.nan, year.astype(np.float64))
    # An exact integer over a power of ten: rounded once, as float() would.
    days = np.where(day_star, np.nan, day_units / 100_000.0)
    stars = ([(base + int(r), YEAR_COLS.start) for r in np.flatnonzero(year_star)]
             + [(base + int(r), DAY_COLS.start) for r in np.flatnonzero(day_star)])
    return years, days, day_units, stars, fault


# Powers of ten that are exact doubles: a 4-digit mantissa times or over one
# of them is rounded once, so it equals the correctly rounded decimal.
_EXACT_POWERS = 22


def _parse_values_by_field(path, rec, rows):
    """The 60 exponent fields of the records rec (their 0-based numbers in
    ``rows``) as float64, asterisks giving NaN; raises on the first fault.

    A field is "0.dddd" or "-.dddd" followed by "E" and a signed two-digit
    exponent, or by a signed three-digit exponent without the "E".  Returns
    the values and the asterisk fields as (record, column)."""
    cells = rec[:, FIRST_VALUE_COL:RECORD_LENGTH].reshape(-1, LAYERS, CELL)
    blank = cells[..., 0] == 32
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
            _bad_record(path, int(rows[row]), col, 1, chr(cells[row, k, 0]), "a blank")
        _bad_record(path, int(rows[row]), col + 1, 10,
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
    for row, k in np.argwhere(rare):
        s = cells[row, k, 1:].tobytes().decode(ENCODING)
        block[row, k] = float(s[:6] + "E" + s[6:] if three[row, k] else s)
    stars = [(int(rows[row]), FIRST_VALUE_COL + 1 + int(k) * CELL)
             for row, k in np.argwhere(star)]
    return block, stars


# ---------------------------------------------------------------------------
# Whole blocks: the usual form of every field, checked and converted at once.

# Allowed bytes of each column of a usual record up to the line end, as
# (lowest, highest): " 0.1234E+01" with the lead '0' or '-' and the sign '+'
# or '-' admitted by their ranges and narrowed afterwards.
_CELL_RANGES = ([(32, 32), (45, 48), (46, 46)] + [(48, 57)] * 4
                + [(69, 69), (43, 45), (48, 57), (48, 57)])
# The year and day columns admit anything here: they are checked on their own.
_RANGES = np.array([(0, 255)] * FIRST_VALUE_COL + _CELL_RANGES * LAYERS + [(13, 13), (10, 10)],
                   dtype=np.uint8)
_LOW = np.ascontiguousarray(_RANGES[:, 0])
_SPAN = np.ascontiguousarray(_RANGES[:, 1] - _RANGES[:, 0])
_LEAD = FIRST_VALUE_COL + 1          # '0' or '-' of the first cell
_DIGITS = FIRST_VALUE_COL + 3        # its four significand digits
_SIGN = FIRST_VALUE_COL + 8          # its exponent sign
_EXPONENT = FIRST_VALUE_COL + 9      # its two exponent digits
# Scale of a significand dddd with the printed exponent x, as a multiplier
# and a divisor of which one is 1: index x + 99 (x from -99 to 99).  Beyond
# the exact powers both are NaN, and such a field is converted on its own.
_EXPONENTS = np.arange(-99, 100) - 4
_EXACT = np.abs(_EXPONENTS) <= _EXACT_POWERS
_MULTIPLIER = np.where(_EXACT, 10.0 ** np.clip(_EXPONENTS, 0, _EXACT_POWERS), np.nan)
_DIVISOR = np.where(_EXACT, 10.0 ** np.clip(-_EXPONENTS, 0, _EXACT_POWERS), np.nan)


def _column(buf, offset, rows, dtype):
    """The (rows, 60) view of one byte position (or 2- or 4-byte word) of
    every value cell of the block in buf."""
    return np.ndarray((rows, LAYERS), dtype=dtype, buffer=buf, offset=offset,
                      strides=(LINE_LENGTH, CELL))


class _Scratch:
    """Arrays for one block, made once: fresh large arrays for every block
    would cost a page fault per page of each."""

    def __init__(self, rows):
        self.check = np.empty((rows, LINE_LENGTH), dtype=np.uint8)
        self.ok = np.empty((rows, LINE_LENGTH), dtype=bool)
        self.minus = np.empty((rows, LAYERS), dtype=bool)
        self.flag = np.empty((rows, LAYERS), dtype=bool)
        self.x = np.empty((rows, LAYERS), dtype=np.uint32)
        self.y = np.empty((rows, LAYERS), dtype=np.uint32)
        self.e = np.empty((rows, LAYERS), dtype=np.int32)
        self.f = np.empty((rows, LAYERS), dtype=np.int32)
        self.scale = np.empty((rows, LAYERS))


def _decode_usual(buf, block, out, s):
    """Convert every cell of the block as if it had the usual form; returns
    whether all have it, or else the rows where some cell has not, which
    must go field by field."""
    rows = block.shape[0]
    check, ok = s.check[:rows], s.ok[:rows]
    np.subtract(block, _LOW, out=check)
    np.less_equal(check, _SPAN, out=ok)
    lead = _column(buf, _LEAD, rows, np.uint8)
    minus, flag = s.minus[:rows], s.flag[:rows]
    np.equal(lead, 45, out=minus)
    usual = ok.all()
    if usual:
        # Narrow the ranges: the lead '0' or '-', the sign '+' or '-'.
        np.equal(lead, 48, out=flag)
        np.logical_or(flag, minus, out=flag)
        usual = flag.all() and not (_column(buf, _SIGN, rows, np.uint8) == 44).any()
    x, y, e, f, scale = s.x[:rows], s.y[:rows], s.e[:rows], s.f[:rows], s.scale[:rows]
    # Four ASCII digits, first digit in the low byte, to their number.
    np.subtract(_column(buf, _DIGITS, rows, "<u4"), np.uint32(0x30303030), out=x)
    np.right_shift(x, np.uint32(8), out=y)
    np.multiply(x, np.uint32(10), out=x)
    np.add(x, y, out=x)
    np.bitwise_and(x, np.uint32(0x00FF00FF), out=x)
    np.right_shift(x, np.uint32(16), out=y)
    np.bitwise_and(x, np.uint32(0xFF), out=x)
    np.multiply(x, np.uint32(100), out=x)
    np.add(x, y, out=x)
    # Two exponent digits, tens in the low byte.
    np.copyto(e, _column(buf, _EXPONENT, rows, "<u2"), casting="unsafe")
    np.right_shift(e, 8, out=f)
    np.bitwise_and(e, 0xFF, out=e)
    np.multiply(e, 10, out=e)
    np.add(e, f, out=e)
    # '+' is 43 and '-' is 45: 44 - sign is the sign of the exponent.
    np.copyto(f, _column(buf, _SIGN, rows, np.uint8), casting="unsafe")
    np.subtract(44, f, out=f)
    np.subtract(e, 48 * 10 + 48, out=e)
    np.multiply(e, f, out=e)
    np.add(e, 99, out=e)
    # Clipped: the cells that are not usual may give any index.
    np.take(_MULTIPLIER, e, out=scale, mode="clip")
    np.multiply(x, scale, out=out)
    np.take(_DIVISOR, e, out=scale, mode="clip")
    np.divide(out, scale, out=out)
    # "-.0000E+00" is a plain zero, as the integer -0 is.
    np.not_equal(x, 0, out=flag)
    np.logical_and(flag, minus, out=flag)
    np.negative(out, out=out, where=flag)
    if usual:
        return None
    rows_ok = ok.all(axis=1)
    np.equal(lead, 48, out=flag)
    np.logical_or(flag, minus, out=flag)
    rows_ok &= flag.all(axis=1) & (_column(buf, _SIGN, rows, np.uint8) != 44).all(axis=1)
    return np.flatnonzero(~rows_ok)


def _convert_alone(buf, out, row, k):
    cell = FIRST_VALUE_COL + 1 + k * CELL
    start = row * LINE_LENGTH + cell
    out[row, k] = float(bytes(buf[start:start + 10]).decode(ENCODING))


def _integer_columns(columns):
    """The right-aligned integer fields (optional minus, digits) in the byte
    columns given left to right, one (N,) column at a time: the rules of
    _integer_field without its reductions along the short field.

    Returns (ok, value, star)."""
    n = columns[0].shape[0]
    started = np.zeros(n, dtype=bool)
    bad = np.zeros(n, dtype=bool)
    star = np.ones(n, dtype=bool)
    minus = np.zeros(n, dtype=bool)
    value = np.zeros(n, dtype=np.int64)
    last = len(columns) - 1
    for p, c in enumerate(columns):
        digit = _is_digit(c)
        bad |= started & ~digit
        sign = ~started & (c == 45) if p < last else False
        minus |= sign
        begins = digit | sign
        bad |= ~started & ~(begins | (c == 32))
        value *= 10
        value += np.where(digit, c - np.uint8(48), np.uint8(0))
        started |= begins
        star &= c == 42
    np.negative(value, out=value, where=minus)
    return started & ~bad & _is_digit(columns[-1]), value, star


def _stamp_columns(stamps):
    """Year and day of every record from the (N, 27) stamp columns, and
    whether all are as _parse_stamps would accept them."""
    col = [stamps[:, i] for i in range(FIRST_VALUE_COL)]
    year_ok, year, year_star = _integer_columns(col[YEAR_COLS])
    int_ok, whole, int_star = _integer_columns(col[DAY_COLS.start:DAY_COLS.stop - 6])
    point = DAY_COLS.stop - 6
    negative = np.zeros(len(year), dtype=bool)
    for c in col[DAY_COLS]:
        negative |= c == 45
    tenths = np.zeros(len(year), dtype=np.int64)
    frac_ok = col[point] == 46
    day_star = int_star & (col[point] == 42)
    for c in col[point + 1:DAY_COLS.stop]:
        frac_ok &= _is_digit(c)
        day_star &= c == 42
        tenths *= 10
        tenths += c - np.uint8(48)
    ok = (year_ok | year_star) & (col[YEAR_COLS.stop] == 32) & ((int_ok & frac_ok) | day_star)
    for c in col[DAY_COLS.stop:FIRST_VALUE_COL]:
        ok &= c == 32
    whole *= 100_000
    day_units = np.where(negative, whole - tenths, whole + tenths)
    years = np.where(year_star, np.nan, year.astype(np.float64))
    # An exact integer over a power of ten: rounded once, as float() would.
    days = np.where(day_star, np.nan, day_units / 100_000.0)
    stars = ([(int(r), YEAR_COLS.start) for r in np.flatnonzero(year_star)]
             + [(int(r), DAY_COLS.start) for r in np.flatnonzero(day_star)])
    return bool(ok.all()), years, days, day_units, stars


def decode_records(path, stream, rows, values, stamps, exact=False):
    """Decode the ``rows`` records that follow in ``stream`` (a binary file)
    into ``values`` (rows, 60) and ``stamps`` (rows, 27: the bytes before
    the first value field, year and day as printed).

    Returns (years, days, day_units, star count, first star as (record,
    column) or None).  A fault in the framing raises Framing, one in a field
    FieldFault: the caller then looks at the framing of the whole file,
    before it raises the fault.  Without ``exact``, year and day are checked
    for the whole file at the end, and any fault raises FieldFault(None):
    decode again with ``exact`` to find the first one in file order."""
    years = np.empty(rows)
    days = np.empty(rows)
    day_units = np.empty(rows, dtype=np.int64)
    star_count = 0
    first_star = None
    buf = bytearray(min(rows, BLOCK_ROWS) * LINE_LENGTH)
    view = memoryview(buf)
    scratch = _Scratch(min(rows, BLOCK_ROWS))
    for start in range(0, rows, BLOCK_ROWS):
        n = min(BLOCK_ROWS, rows - start)
        got = stream.readinto(view[:n * LINE_LENGTH])
        if got != n * LINE_LENGTH:
            raise Framing()
        block = np.frombuffer(buf, dtype=np.uint8, count=n * LINE_LENGTH).reshape(n, LINE_LENGTH)
        if not ((block[:, RECORD_LENGTH] == 13).all() and (block[:, RECORD_LENGTH + 1] == 10).all()):
            raise Framing()
        stamps[start:start + n] = block[:, :FIRST_VALUE_COL]
        fault = None
        stars = []
        if exact:
            y, d, u, stars, fault = _parse_stamps(path, block, start)
            years[start:start + n] = y
            days[start:start + n] = d
            day_units[start:start + n] = u
        stop = n if fault is None else fault[0]
        out = values[start:start + n]
        unusual = _decode_usual(buf, block, out, scratch)
        if unusual is not None:
            unusual = unusual[unusual < stop]
        try:
            if unusual is not None and unusual.size:
                v, more = _parse_values_by_field(path, block[unusual], start + unusual)
                out[unusual] = v
                stars += more
            rare = np.isnan(out[:stop], out=scratch.flag[:stop])
            if unusual is not None:
                rare[unusual] = False
            if rare.any():
                for row, k in np.argwhere(rare):
                    _convert_alone(buf, out, row, k)
        except ResultFileError as e:
            raise FieldFault(e if exact else None) from None
        if fault is not None:
            raise FieldFault(fault[1])
        if stars:
            star_count += len(stars)
            first_star = min(stars) if first_star is None else min(first_star, *stars)
    if not exact:
        ok, years, days, day_units, stars = _stamp_columns(stamps)
        if not ok:
            raise FieldFault(None)
        if stars:
            star_count += len(stars)
            first_star = min(stars) if first_star is None else min(first_star, *stars)
    return years, days, day_units, star_count, first_star


class Framing(Exception):
    """The records are not framed as whole lines of equal length."""


class FieldFault(Exception):
    """A field fault, to be raised once the framing of the whole file is known good."""

    def __init__(self, fault):
        super().__init__()
        self.fault = fault

    def raise_fault(self):
        if isinstance(self.fault, ResultFileError):
            raise self.fault
        self.fault()
