"""Which results row and which columns row describe the same measurement.

The result files print the day with five decimals; a columns row belongs to
a results row when its year is the same and its day, rounded to those five
decimals, is the printed one.  Each row pairs at most once: a second results
row with the same time has no partner (the columns reader refuses two rows
of one printed time).  When no row pairs at all, the error shows the first
time of each side and, where the columns' days look like another count of
days, which one.
"""

import dataclasses

import numpy as np

# Result records start after five header lines.
_FIRST_RECORD_LINE = 6
_SHOWN = 3
_UNITS_A_DAY = 100_000
# Counts of days a retrieval may give in place of the day of the year.
_EPOCHS = (("2000-01-01", "days since 2000-01-01 (MJD2000)"),
           ("1950-01-01", "days since 1950-01-01"),
           ("1900-01-01", "days since 1900-01-01"))


@dataclasses.dataclass(frozen=True)
class Pairs:
    results: np.ndarray        # row indices into the results, ascending
    columns: np.ndarray        # the partner row of each, into the columns table
    left_out: int              # rows of either side without a partner


def time_key(years, days):
    """Year and day in units of 0.00001 day as one sortable integer: equal
    for two times exactly when the result files print them alike.  The day
    is rounded as the tool prints it (the exact binary value to five
    decimals): the product with 1e5 decides, except within a hair of a
    half, where the formatted text does.

    >>> int(time_key([2013], [15.270834])[0] - time_key([2013], [15.27083])[0])
    0
    """
    days = np.asarray(days, dtype=np.float64)
    scaled = days * _UNITS_A_DAY
    units = np.rint(scaled)
    close = np.flatnonzero(np.abs(scaled - np.floor(scaled) - 0.5) < 1e-6)
    for i in close:
        units[i] = round(float(f"{days[i]:.5f}") * _UNITS_A_DAY)
    return np.asarray(years, dtype=np.int64) * (1 << 40) + units.astype(np.int64)


def _describe(rows, count, label):
    shown = ", ".join(rows[:_SHOWN])
    more = f" and {count - _SHOWN} more" if count > _SHOWN else ""
    return f"{count} {label} ({shown}{more})"


def match(result_years, result_days, columns, results_name, only_matched=False):
    """Pair the results' (year, day) with the columns table.

    NaN years or days (asterisk fields) have no partner.  Without
    ``only_matched`` a row of either side without a partner is a
    ValueError naming the first few and their count; with it too when no
    row pairs at all (there is nothing to keep).

    >>> pairs = match([2013, 2013], [15.5, 16.5], table, "r.dat")   # doctest: +SKIP
    >>> pairs.results, pairs.columns                                 # doctest: +SKIP
    (array([0, 1]), array([0, 1]))
    """
    years = np.asarray(result_years, dtype=np.float64)
    days = np.asarray(result_days, dtype=np.float64)
    known = np.isfinite(years) & np.isfinite(days)
    res_keys = time_key(np.where(known, years, 0), np.where(known, days, 0))
    col_keys = time_key(columns.year, columns.day)   # ascending: the reader checks it
    at = np.minimum(np.searchsorted(col_keys, res_keys), max(len(col_keys) - 1, 0))
    hit = known & (len(col_keys) > 0)
    if len(col_keys):
        hit &= col_keys[at] == res_keys
    if not hit.any() and known.any() and len(col_keys):
        raise ValueError(_nothing_pairs(years, days, known, res_keys, columns, col_keys,
                                        results_name))
    # The first results row of a time takes its partner; a repeat has none.
    hit_rows = np.flatnonzero(hit)
    _, first = np.unique(at[hit_rows], return_index=True)
    res_rows = np.sort(hit_rows[first])
    col_rows = at[res_rows]
    taken = np.zeros(len(col_keys), dtype=bool)
    taken[col_rows] = True
    lonely = np.ones(len(years), dtype=bool)
    lonely[res_rows] = False
    lonely_results = np.flatnonzero(lonely).tolist()
    lonely_columns = np.flatnonzero(~taken)
    left_out = len(lonely_results) + len(lonely_columns)
    if left_out and not only_matched:
        parts = []
        if lonely_results:
            rows = [f"line {_FIRST_RECORD_LINE + i}: {_stamp(years[i], days[i])}"
                    for i in lonely_results[:_SHOWN]]
            parts.append(_describe(rows, len(lonely_results),
                                   f"results row(s) of {results_name} without a row in "
                                   f"{columns.path}"))
        if len(lonely_columns):
            rows = [f"line {columns.lines[j]}: {columns.year[j]} {columns.day[j]:.5f}"
                    for j in lonely_columns[:_SHOWN]]
            parts.append(_describe(rows, len(lonely_columns),
                                   f"row(s) of {columns.path} without a results row"))
        raise ValueError("; ".join(parts) + "; --only-matched keeps just the pairs")
    return Pairs(res_rows.astype(np.int64), col_rows.astype(np.int64), left_out)


def _nothing_pairs(years, days, known, res_keys, columns, col_keys, results_name):
    """The message when no row of either side pairs: the first time of
    each, and the count of days the columns' look like, if any."""
    i = int(np.argmax(known))
    message = (f"no row of {columns.path} has the time of a results row of {results_name}: "
               f"the results start at {_stamp(years[i], days[i])} (line "
               f"{_FIRST_RECORD_LINE + i}), the columns at {columns.year[0]} "
               f"{columns.day[0]:.5f} (line {columns.lines[0]})")
    res_years = years[known].astype(np.int64)
    lo, hi = int(res_years.min()), int(res_years.max())
    span = f"{lo}" if lo == hi else f"{lo} to {hi}"
    looks = []
    if np.max(columns.day) > 367:
        whole = np.floor(columns.day).astype(np.int64)
        for epoch, what in _EPOCHS:
            dates = np.datetime64(epoch, "D") + whole
            in_years = dates.astype("datetime64[Y]").astype(np.int64) + 1970
            if ((in_years >= lo) & (in_years <= hi)).all():
                looks.append(f"{what}, which fall in the results' years {span}")
    if np.isin(col_keys + _UNITS_A_DAY, res_keys[known]).all():
        looks.append("days of the year counted from 0: each is a results day less 1")
    if looks:
        message += "; the columns' days look like " + " or ".join(looks)
    return message


def _stamp(year, day):
    if not (np.isfinite(year) and np.isfinite(day)):
        return "time missing (asterisks)"
    return f"{int(year)} {day:.5f}"
