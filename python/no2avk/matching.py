"""Which results row and which columns row describe the same measurement.

The result files print the day with five decimals; a columns row belongs to
a results row when its year is the same and its day, rounded to those five
decimals, is the printed one.  Each row pairs at most once: a second results
row with the same time has no partner.
"""

import dataclasses

import numpy as np

# Result records start after five header lines.
_FIRST_RECORD_LINE = 6
_SHOWN = 3


@dataclasses.dataclass(frozen=True)
class Pairs:
    results: np.ndarray        # row indices into the results, ascending
    columns: np.ndarray        # the partner row of each, into the columns table
    left_out: int              # rows of either side without a partner


def _key(years, days):
    """Year and day in units of 0.00001 as one sortable integer.  The day is
    rounded as the tool prints it (the exact binary value to five decimals):
    the product with 1e5 decides, except within a hair of a half, where the
    formatted text does."""
    days = np.asarray(days, dtype=np.float64)
    scaled = days * 100_000
    units = np.rint(scaled)
    close = np.flatnonzero(np.abs(scaled - np.floor(scaled) - 0.5) < 1e-6)
    for i in close:
        units[i] = round(float(f"{days[i]:.5f}") * 100_000)
    return np.asarray(years, dtype=np.int64) * (1 << 40) + units.astype(np.int64)


def _describe(rows, count, label):
    shown = ", ".join(rows[:_SHOWN])
    more = f" and {count - _SHOWN} more" if count > _SHOWN else ""
    return f"{count} {label} ({shown}{more})"


def match(result_years, result_days, columns, results_name, only_matched=False):
    """Pair the results' (year, day) with the columns table.

    NaN years or days (asterisk fields) have no partner.  Without
    ``only_matched`` a row of either side without a partner is a
    ValueError naming the first few and their count."""
    years = np.asarray(result_years, dtype=np.float64)
    days = np.asarray(result_days, dtype=np.float64)
    known = np.isfinite(years) & np.isfinite(days)
    res_keys = _key(np.where(known, years, 0), np.where(known, days, 0))
    col_keys = _key(columns.year, columns.day)     # ascending: the reader checks it
    at = np.minimum(np.searchsorted(col_keys, res_keys), max(len(col_keys) - 1, 0))
    hit = known & (len(col_keys) > 0)
    if len(col_keys):
        hit &= col_keys[at] == res_keys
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


def _stamp(year, day):
    if not (np.isfinite(year) and np.isfinite(day)):
        return "time missing (asterisks)"
    return f"{int(year)} {day:.5f}"
