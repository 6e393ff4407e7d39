"""Sunrise or sunset: the pair of tables the tool took for each measurement.

The tool takes the sunrise tables up to local solar noon and the sunset
tables after it.  Local solar time is universal time plus the station's
longitude (in hours, limited to +-179.5 degrees) plus the equation of time
of the date (the day number limited to 15..349), brought into 0-24 h.  This
follows the tool's arithmetic operation by operation, so that the choice is
the tool's also a fraction of a second from noon or midnight: the
coefficients are single-precision values carried into double arithmetic,
the full turn is 6.28318, and every year divisible by four is a leap year.

    >>> twilight(np.array([2013.0, 2013.0]), np.array([172.1667, 172.6875]), -30.0)
    array([0, 1], dtype=int8)
    >>> float(local_solar_time(np.array([2013.0]), np.array([15.5]), 0.0)[0])
    11.856107939984321
"""

import math

import numpy as np

SUNRISE, SUNSET, UNKNOWN = 0, 1, -1
ATTRS = {
    "long_name": "twilight whose look-up tables no2avk used",
    "flag_values": np.array([SUNRISE, SUNSET], dtype=np.int8),
    "flag_meanings": "sunrise sunset",
    # -1, where year or day was too wide to print, lies outside the range.
    "valid_range": np.array([SUNRISE, SUNSET], dtype=np.int8),
    "comment": "sunrise up to local solar noon (12 h local solar time, reduced to 0-24 h), "
               "sunset after it, as no2avk chooses its tables; -1 where the time is unknown",
}

# Single-precision literals carried into double arithmetic: their float
# roundings, not the decimal values, fix the results.  The full turn is
# deliberately not 2 pi.
(_MINUTES_PER_RADIAN, _EOT_CONSTANT, _EOT_COS1, _EOT_SIN1, _EOT_COS2, _EOT_SIN2, _FULL_TURN,
 _MONTH_SLOPE, _MONTH_OFFSET) = (float(np.float32(v)) for v in (
     229.18, 0.000075, 0.001868, 0.032077, 0.014615, 0.04089, 6.28318, 0.4, 2.3))
_MONTH_STARTS = np.array([1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335], dtype=float)
_LEAP_STARTS = _MONTH_STARTS + (np.arange(12) >= 2)


def _int32(x):
    """Truncation toward zero to 32 bits, as doubles; out of range (and
    NaN) is INT32_MIN, as the processor's conversion gives."""
    x = np.asarray(x, dtype=np.float64)
    inside = np.abs(x) < 2147483648.0
    return np.where(inside, np.trunc(np.where(inside, x, 0.0)), -2147483648.0)


def _century_correction(centuries_argument):
    return _int32(0.75 * (_int32(centuries_argument) + 1.0))


def calendar_date(day, year):
    """(day of month, month, year) of day of the year ``day`` in ``year``,
    every year divisible by four a leap year: the tool's JJDAT."""
    leap = np.fmod(year, 4.0) == 0.0
    # The last month starting on or before the day (before 1 January
    # January, after December December), looked up in the common and the
    # leap year's starts, so that no array of twelve per measurement is made.
    month = np.where(leap, np.searchsorted(_LEAP_STARTS, day, side="right"),
                     np.searchsorted(_MONTH_STARTS, day, side="right"))
    month = np.where(np.isnan(day), 1, np.maximum(month, 1))
    first = np.where(leap, _LEAP_STARTS[month - 1], _MONTH_STARTS[month - 1])
    return day - first + 1.0, month.astype(np.float64), year


def day_count(d, m, y):
    """Serial day count of the date (d, m, y): the tool's DFACT, its terms
    summed from left to right."""
    ym1 = y - 1.0
    january = (365.0 * y + d + 31.0 * (m - 1.0) + _int32(ym1 / 4.0)
               - _century_correction(ym1 / 100.0))
    later = (365.0 * y + d + 31.0 * (m - 1.0) - _int32(_MONTH_SLOPE * m + _MONTH_OFFSET)
             + _int32(y / 4.0) - _century_correction(y / 100.0))
    return np.where((m == 1.0) | (m == 2.0), january, later)


def equation_of_time(d, m, y):
    """Equation of time in minutes of the date (d, m, y): Spencer's series."""
    day_of_year = day_count(d, m, y) - day_count(31.0, 12.0, y - 1.0)
    angle = (day_of_year - 1.0) * _FULL_TURN / 365.0
    # The date repeats from one measurement to the next, and the sine and
    # cosine are the C library's (numpy's own may differ in the last bit):
    # once per distinct day angle.
    angles, where = np.unique(angle, return_inverse=True)
    minutes = np.empty(len(angles))
    for k, g in enumerate(angles.tolist()):
        e = _EOT_SIN1 * math.sin(g)
        e = _EOT_COS1 * math.cos(g) + _EOT_CONSTANT - e
        e = e - _EOT_COS2 * math.cos(2.0 * g)
        minutes[k] = (e - _EOT_SIN2 * math.sin(2.0 * g)) * _MINUTES_PER_RADIAN
    return minutes[where].reshape(angle.shape)


def local_solar_time(years, days, longitude):
    """Local solar time in hours, as the tool computes it before bringing it
    into 0-24 h, for measurements at ``years`` and fractional days ``days``
    (1.0 = 1 January 00:00 UT) at the station ``longitude`` (degrees east,
    as read: it is limited here).  NaN where year or day is not finite.

        >>> float(local_solar_time(np.array([2013.0]), np.array([172.75]), 30.0)[0])
        19.9779236235061
    """
    years = np.asarray(years, dtype=np.float64)
    days = np.asarray(days, dtype=np.float64)
    # A day beyond 32 bits is not a day of any year; the tool refuses it.
    good = np.isfinite(years) & (np.abs(days) < 2147483648.0)
    y, d = years[good], days[good]
    day_number = np.trunc(d)
    ut_hour = (d - day_number) * 24.0
    date = calendar_date(np.clip(day_number, 15.0, 349.0), y)
    lonw = -min(max(float(longitude), -179.5), 179.5)
    out = np.full(years.shape, np.nan)
    out[good] = equation_of_time(*date) / 60.0 + (ut_hour - lonw / 15.0)
    return out


def twilight(years, days, longitude):
    """SUNRISE (0) or SUNSET (1) for each measurement, as the tool chose its
    tables; UNKNOWN (-1) where the year or day is not known.  At Greenwich
    in late June, 06:00 and 18:00 UT, a year not known, and 12:00 UT, which
    the equation of time puts just before local noon:

        >>> twilight(np.array([2013.0, 2013.0, np.nan]), np.array([172.25, 172.75, 172.25]), 0.0)
        array([ 0,  1, -1], dtype=int8)
        >>> twilight(np.array([2013.0]), np.array([172.5]), 0.0)
        array([0], dtype=int8)
    """
    hours = np.fmod(local_solar_time(years, days, longitude), 24.0)
    hours = np.where(hours < 0.0, hours + 24.0, hours)
    out = np.where(hours <= 12.0, SUNRISE, SUNSET).astype(np.int8)
    out[np.isnan(hours)] = UNKNOWN
    return out
