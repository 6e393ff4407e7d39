"""Which results row and which columns row describe the same measurement.

A columns row and a results row belong together when each is the other's
nearest in time and they are at most ``within_s`` seconds apart (1 s by
default: the result files print the day to five decimals, 0.864 s).  Each
row pairs at most once: of two results rows with the same time the first
takes the partner.  Twilights come back at nearly the same time of day, so a
wrong count of days can pair a few rows by chance: when fewer than half of
the results rows inside the columns' time span pair, nothing is delivered,
and the error shows the first unpaired row, its nearest result, and, where
one constant offset (whole hours, days, another count of days) pairs the
rows, which one.
"""

import dataclasses

import numpy as np

from .delivery_checks import FIRST_RECORD_LINE as _FIRST_RECORD_LINE, OFFSETS_HOURS as _ZONES
from . import times

_SHOWN = 3
PAIR_WITHIN_S = 1.0
_TIE_DAYS = 1e-6 / 86400.0
# Counts of days a retrieval may give in place of the day of the year, with
# the day 0 of each in days since 2000-01-01.
_EPOCHS = ((0, "days since 2000-01-01 (MJD2000)"),
           (-18262, "days since 1950-01-01"),
           (-36524, "days since 1900-01-01"))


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
    scaled = days * times.UNITS_A_DAY
    units = np.rint(scaled)
    for i in np.flatnonzero(np.abs(scaled - np.floor(scaled) - 0.5) < 1e-6):
        units[i] = round(float(f"{days[i]:.5f}") * times.UNITS_A_DAY)
    return np.asarray(years, dtype=np.int64) * (1 << 40) + units.astype(np.int64)


def _nearest(sorted_times, times):
    """Index into ``sorted_times`` of the nearest to each of ``times``; of
    two as near to a microsecond, the earlier."""
    last = len(sorted_times) - 1
    at = np.searchsorted(sorted_times, times)
    lo, hi = np.clip(at - 1, 0, last), np.clip(at, 0, last)
    later = np.abs(sorted_times[hi] - times) < np.abs(sorted_times[lo] - times) - _TIE_DAYS
    return np.where(later, hi, lo)


def _mutual(res_sorted, col_times, within_days):
    """(results positions in ``res_sorted``, columns rows) of the pairs:
    each the other's nearest, at most ``within_days`` apart."""
    if len(res_sorted) == 0 or len(col_times) == 0:
        return np.zeros(0, np.int64), np.zeros(0, np.int64)
    to_result, cols = _nearest(res_sorted, col_times), np.arange(len(col_times))
    ok = ((_nearest(col_times, res_sorted)[to_result] == cols)
          & (np.abs(res_sorted[to_result] - col_times) <= within_days))
    return to_result[ok], cols[ok]


def match(result_times, column_times, columns, results_name, only_matched=False,
          within_s=PAIR_WITHIN_S):
    """Pair the results' times with the columns table's (days since
    2000-01-01 UTC, the columns' in the table's order).

    NaN times (asterisk fields) have no partner.  Without ``only_matched``
    a row of either side without a partner is a ValueError naming the first
    few and their count; with it too when fewer than half of the results
    inside the columns' time span pair.

    >>> pairs = match(times, column_times, table, "r.dat")            # doctest: +SKIP
    >>> pairs.results, pairs.columns                                 # doctest: +SKIP
    (array([0, 1]), array([0, 1]))
    """
    res_t, col_t = (np.asarray(t, dtype=np.float64) for t in (result_times, column_times))
    within = within_s / 86400.0
    known = np.flatnonzero(np.isfinite(res_t))
    order = known[np.argsort(res_t[known], kind="stable")]
    at, col_rows = _mutual(res_t[order], col_t, within)
    res_rows = order[at]
    if len(col_t) and len(known):
        inside = np.count_nonzero((res_t[known] >= col_t[0] - within)
                                  & (res_t[known] <= col_t[-1] + within))
        if len(res_rows) == 0 or 2 * len(res_rows) < inside:
            raise ValueError(_too_few(res_t, order, col_t, col_rows, columns, results_name,
                                      inside, within_s))
    sort = np.argsort(res_rows, kind="stable")
    res_rows, col_rows = res_rows[sort], col_rows[sort]
    lonely_results = np.setdiff1d(np.arange(len(res_t)), res_rows)
    lonely_columns = np.setdiff1d(np.arange(len(col_t)), col_rows)
    left_out = len(lonely_results) + len(lonely_columns)
    if left_out and not only_matched:
        parts = [_describe([f"line {_FIRST_RECORD_LINE + i}: {_stamp(res_t[i])}"
                            for i in lonely_results[:_SHOWN]], len(lonely_results),
                           f"results row(s) of {results_name} without a row in {columns.path}"),
                 _describe([f"line {columns.lines[j]}: {columns.year[j]} {columns.day[j]:.5f}"
                            for j in lonely_columns[:_SHOWN]], len(lonely_columns),
                           f"row(s) of {columns.path} without a results row")]
        raise ValueError("; ".join(filter(None, parts)) + "; --only-matched keeps just the pairs")
    return Pairs(res_rows.astype(np.int64), col_rows.astype(np.int64), left_out)


def _too_few(res_t, order, col_t, col_rows, columns, results_name, inside, within_s):
    """The message when too few rows pair: the first time of each side (or
    the first unpaired columns row and its nearest result), and the offset
    or count of days that pairs the columns' times, if one does."""
    paired = len(col_rows)
    j = int(np.argmin(np.isin(np.arange(len(col_t)), col_rows)))
    if paired == 0:
        i = int(order[0])
        message = (f"no row of {columns.path} has the time of a results row of "
                   f"{results_name}: the results start at {_stamp(res_t[i])} (line "
                   f"{_FIRST_RECORD_LINE + i}), the columns at {columns.year[0]} "
                   f"{columns.day[0]:.5f} (line {columns.lines[0]})")
    else:
        i = int(order[_nearest(res_t[order], col_t[j:j + 1])[0]])
        message = (f"only {paired} of the {inside} results rows of {results_name} inside "
                   f"the time span of {columns.path} pair with one of its rows (the nearest "
                   f"time, at most {within_s:g} s apart): line {columns.lines[j]} "
                   f"({columns.year[j]} {columns.day[j]:.5f}) is {_offset(col_t[j] - res_t[i])}"
                   f" the nearest result, {_stamp(res_t[i])} (line "
                   f"{_FIRST_RECORD_LINE + i})")
    looks = _looks_like(res_t, order, col_t, columns, paired, within_s / 86400.0)
    return message + (f"; the columns' {looks}" if looks else "")


def _offset(days):
    """A time difference in words, columns minus results.

    >>> _offset(3600.0 / 86400), _offset(-8.5 / 86400), _offset(-1.0)
    ('1 h after', '8.5 s before', '24 h before')
    """
    seconds = abs(days) * 86400.0
    side = "after" if days > 0 else "before"
    if seconds >= 3600 and abs(seconds / 3600 - round(seconds / 3600)) < 1e-6:
        return f"{round(seconds / 3600)} h {side}"
    return f"{seconds:.3g} s {side}" if seconds < 3600 else f"{seconds / 3600:.2f} h {side}"


def _looks_like(res_t, order, col_t, columns, paired, within):
    """What the columns' times look like when one constant change of them
    pairs at least half of the rows, and more than as given."""
    res_sorted = res_t[order]
    lo, hi = (_year(res_sorted[0]), _year(res_sorted[-1])) if len(order) else (0, 0)
    span = f"{lo}" if lo == hi else f"{lo} to {hi}"
    candidates = [(col_t + 1.0, "days look like days of the year counted from 0: each is a "
                                "results day less 1")]
    candidates += [(np.asarray(columns.day, dtype=np.float64) + zero,
                    f"days look like {what}, which fall in the results' years {span}")
                   for zero, what in _EPOCHS]
    candidates += [(col_t - h / 24.0,
                    f"times look like UTC{h:+d}, {abs(h)} hour{'s' if abs(h) > 1 else ''} "
                    f"{'after' if h > 0 else 'before'} the results' (both must be in UTC)")
                   for h in _ZONES]
    best, words = paired, None
    for shifted, what in candidates:
        if not np.all(np.diff(shifted) > 0):
            continue
        count = len(_mutual(res_sorted, shifted, within)[1])
        if count > best and 2 * count >= len(col_t):
            best, words = count, what
    return words


def _year(mjd2k):
    day = times.EPOCH.astype("datetime64[D]") + np.timedelta64(int(np.floor(mjd2k)), "D")
    return int(day.astype("datetime64[Y]").astype(np.int64) + 1970)


def _describe(rows, count, label):
    more = f" and {count - _SHOWN} more" if count > _SHOWN else ""
    return f"{count} {label} ({', '.join(rows)}{more})" if count else ""


def _stamp(mjd2k):
    """A results row's time as the files print it: the year and the day."""
    if not np.isfinite(mjd2k):
        return "time missing (asterisks)"
    year = _year(mjd2k)
    return f"{year} {mjd2k - times.from_year_day(year, 1.0) + 1.0:.5f}"
