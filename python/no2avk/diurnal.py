"""The station's photochemical model through the day (--diurnal): a text
table of year, fractional day (1.0 = 1 January 00:00 UT) and model column
(molec/cm2), one row a time in ascending order, '#' starting a comment and
an optional first line of names.  A comparison's factor is the model at the
overpass over the model at the measurement, linear in time between the two
rows around each, which must lie at most an hour apart.

    >>> table = (np.array([0.0, 1 / 24, 2 / 24]), np.array([1.0, 2.0, 4.0]))
    >>> factors(table, np.array([1.5 / 24]), np.array([0.5 / 24])).tolist()
    [2.0]
"""

import numpy as np

from .columns import COLUMN_RANGE, OTHER_UNITS, YEARS
from .input_file import open_input
from .times import from_year_day

# An hour, and a second for a table's times printed to fewer decimals.
STEP_DAYS = (3600.0 + 1.0) / 86400.0


def read_diurnal(path):
    """(MJD2000, model column) of the table; ValueError naming the line of
    the first fault."""
    rows, lines = [], []
    with open_input(path) as f:
        for number, line in enumerate(f.read().decode("utf-8", "replace").splitlines(), 1):
            words = line.split("#")[0].split()
            if not words:
                continue
            try:
                values = [float(w.replace("D", "E").replace("d", "e")) for w in words]
            except ValueError:
                if rows or lines:
                    raise ValueError(f"{path}:{number}: expected year, day and model column, "
                                     f"found {line.strip()!r}") from None
                lines.append(number)             # the line of names
                continue
            if len(values) != 3 or not np.isfinite(values).all():
                raise ValueError(f"{path}:{number}: expected three numbers: year, day and "
                                 f"model column, found {line.strip()!r}")
            rows.append(values)
            lines.append(number)
    if not rows:
        raise ValueError(f"{path}: no rows of year, day and model column")
    table, lines = np.array(rows), lines[-len(rows):]
    year = table[:, 0]
    bad = np.flatnonzero((year != np.floor(year)) | (year < YEARS[0]) | (year > YEARS[1]))
    if len(bad):
        raise ValueError(f"{path}:{lines[bad[0]]}: expected the year as a whole number from "
                         f"{YEARS[0]} to {YEARS[1]}, found {year[bad[0]]:g}")
    when = from_year_day(year, table[:, 1])
    lo, hi = COLUMN_RANGE
    bad = np.flatnonzero(~((table[:, 2] >= lo) & (table[:, 2] <= hi)))
    if len(bad):
        value = table[bad[0], 2]
        hint = [u for u, f in OTHER_UNITS if value > 0 and lo <= value * f <= hi]
        raise ValueError(f"{path}:{lines[bad[0]]}: expected the model column in molec/cm2 "
                         f"({lo:g} to {hi:g}), found {value:g}"
                         + (f", which looks like {' or '.join(hint)}" if hint else ""))
    later = np.flatnonzero(~(np.diff(when) > 0))
    if len(later):
        i = later[0] + 1
        raise ValueError(f"{path}:{lines[i]}: expected times in ascending order, found "
                         f"{table[i, 0]:g} {table[i, 1]:g} after {table[i - 1, 0]:g} "
                         f"{table[i - 1, 1]:g}")
    return when, table[:, 2]


def _model(table, t):
    """The model at times t, linear between its rows; NaN where the rows
    around t are more than an hour apart or t lies outside the table."""
    when, column = table
    i = np.clip(np.searchsorted(when, t, side="right"), 1, len(when) - 1)
    t0, t1 = when[i - 1], when[i]
    inside = (t >= t0) & (t <= t1) & (t1 - t0 <= STEP_DAYS)
    weight = (t - t0) / (t1 - t0)
    return np.where(inside, column[i - 1] + weight * (column[i] - column[i - 1]), np.nan)


def factors(table, overpass, measurement):
    """model(overpass) / model(measurement) of each pair (MJD2000), NaN
    where the table does not bracket both times within an hour."""
    if len(table[0]) < 2:
        return np.full(len(overpass), np.nan)
    return _model(table, overpass) / _model(table, measurement)
