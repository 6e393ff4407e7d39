"""The time of a measurement, computed once, when the results are read: the
dataset's ``time``, UTC from the printed year and fractional day (day 1.0
is 1 January 00:00).  HARP and GEOMS both count it in MJD2000, days since
2000-01-01 00:00 UTC, which mjd2000 gives exactly: a printed day is a whole
number of milliseconds (0.00001 day = 864 ms), so the quotient is rounded
once."""

import numpy as np

EPOCH = np.datetime64("2000-01-01", "ms")
_MS_PER_DAY = 86_400_000
_MS_PER_DAY_UNIT = 864
UNITS_A_DAY = 100_000
_NS_RANGE = (np.datetime64("1678-01-01", "ms"), np.datetime64("2262-01-01", "ms"))


def stamps(years, days, day_units):
    """datetime64[ns] of each printed year and day (``day_units``: the day in
    units of 0.00001, as printed); NaT where either is missing or the time
    falls outside the years 1678-2261, the range of datetime64[ns] (the
    resolution xarray keeps time coordinates in).

    >>> stamps(np.array([2013.0]), np.array([32.25]), np.array([3225000]))
    array(['2013-02-01T06:00:00.000000000'], dtype='datetime64[ns]')
    """
    years, days = np.asarray(years, dtype=np.float64), np.asarray(days, dtype=np.float64)
    # Far from int64 overflow before the exact range test.
    good = np.isfinite(years) & np.isfinite(days)
    good[good] &= (np.abs(years[good] - 1970) < 1000) & (np.abs(days[good]) < 1e6)
    out = np.full(years.shape, np.datetime64("NaT", "ms"))
    jan1 = (years[good].astype(np.int64) - 1970).astype("datetime64[Y]").astype("datetime64[ms]")
    offset = (np.asarray(day_units)[good] - UNITS_A_DAY) * _MS_PER_DAY_UNIT
    out[good] = jan1 + offset.astype("timedelta64[ms]")
    out[(out < _NS_RANGE[0]) | (out >= _NS_RANGE[1])] = np.datetime64("NaT")
    return out.astype("datetime64[ns]")


# What the tool takes for a time: a day of the year up to a leap year's end, in a
# year of the calendar its day counts follow.
IMPLAUSIBLE = ("a year that is not a whole number from 1900 to 2100 or a fractional day "
               "outside 1 to 367")
# What the series means, as the tool's warning of such times says it.
SERIES_LAYOUT = ("the series holds the year, then the fractional day of the year from 1.0 = 1 "
                 "January 00:00 UT")


def implausible(years, days):
    """Where a printed year and day is no time the tool took for what it is
    (the tool warns of them); missing ones are not.

    >>> implausible([2013, 2013, 2013.5], [0.3, 100.5, 100.5]).tolist()
    [True, False, True]
    """
    years, days = np.asarray(years, dtype=np.float64), np.asarray(days, dtype=np.float64)
    with np.errstate(invalid="ignore"):
        return ~((days >= 1.0) & (days <= 367.0) & (years >= 1900.0) & (years <= 2100.0)
                 & (years == np.trunc(years))) & np.isfinite(years) & np.isfinite(days)


def mjd2000(times):
    """Days since 2000-01-01 00:00 UTC of datetime64 values; NaN for NaT.

    >>> mjd2000(np.array(["2000-01-02T12:00", "NaT"], dtype="datetime64[ns]"))
    array([1.5, nan])
    """
    ms = np.asarray(times).astype("datetime64[ms]")
    out = (ms - EPOCH).astype(np.int64) / _MS_PER_DAY
    out[np.isnat(ms)] = np.nan
    return out


def mjd2k(years, days):
    """MJD2000 of printed years and fractional days, as the results' times
    are: for a table of its own (a model's product for the same times).

    >>> mjd2k([2000, 2013], [1.5, 100.75]).tolist()
    [0.5, 4848.75]
    """
    days = np.asarray(days, dtype=np.float64)
    units = np.rint(np.where(np.isfinite(days), days, 0.0) * UNITS_A_DAY).astype(np.int64)
    return mjd2000(stamps(years, days, units))


def from_year_day(years, days):
    """MJD2000 of a year and a fractional day of it given to any precision
    (the columns' start and stop); NaN where the day is.

    >>> from_year_day([2000], [1.25]).tolist()
    [0.25]
    """
    jan1 = ((np.asarray(years, dtype=np.int64) - 1970).astype("datetime64[Y]")
            .astype("datetime64[D]") - EPOCH.astype("datetime64[D]")).astype(np.int64)
    return jan1 + (np.asarray(days, dtype=np.float64) - 1.0)


def span(datetime, start, stop):
    """(first, last) of a series: its earliest start and latest stop, a
    measurement without them counted by its time; NaN without any time.
    The one rule of both exports.

    >>> span(np.array([10.5, 11.5]), np.array([10.4, np.nan]), np.array([np.nan, np.nan]))
    (10.4, 11.5)
    """
    first = np.fmin.reduce(np.concatenate([start, datetime]), initial=np.nan)
    last = np.fmax.reduce(np.concatenate([stop, datetime]), initial=np.nan)
    return float(first), float(last)
