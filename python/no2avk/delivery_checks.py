"""What the delivery commands refuse in the measurements' times before an
archive file is written: a time the tool warned of, a time after the moment
of the export, and a Sun too far from the horizon for a twilight zenith-sky
measurement.

A time convention that is wrong in the series and the columns alike (local
time, days counted from 0, MJD2000 days) pairs well and would be delivered;
the Sun is what gives it away.
"""

import datetime as _dt

import numpy as np

from . import solar, times

# The Sun at most 10 degrees from the horizon (solar zenith angles, degrees).
SZA_WINDOW = (80.0, 100.0)
# A whole-hour offset is named when it brings every sampled measurement
# this close to the horizon; measurements inside the window are refused
# too when one does and they lie further than _ZONE_DEGREES from it (a
# time zone moves the sunrises and the sunsets apart, which no station's
# own choice of twilight does).
_HINT_DEGREES = 2.0
_ZONE_DEGREES = 5.0
OFFSETS_HOURS = [h for h in range(-12, 15) if h != 0]     # UTC+h of a time zone
# Spread over the series, enough to tell an offset, few enough to cost nothing.
_HINT_SAMPLE = 64
FIRST_RECORD_LINE = 6             # result records start after five header lines
_IN_UTC = "the series and the columns must be in UTC"


def stamp(mjd2k):
    """A time in days since 2000-01-01 UTC as text, to the second.

    >>> stamp(4763.5)
    '2013-01-15 12:00:00'
    """
    when = _dt.datetime(2000, 1, 1) + _dt.timedelta(seconds=round(float(mjd2k) * 86400.0))
    return when.strftime("%Y-%m-%d %H:%M:%S")


def _at(results_path, rows, i):
    return f"{results_path}:{FIRST_RECORD_LINE + int(rows[i])}: "


def utc_offset_hint(mjd2k, latitude, longitude, altitude_m):
    """The whole-hour offset h (UTC+h, -12 to +14) that would bring the
    measurements within 2 degrees of the horizon if their times were read
    as local times of that zone, or None.

    Jungfraujoch's sunrise and sunset of 14 January 2013 in Swiss winter time:

    >>> utc_offset_hint([4762.30139 + 1 / 24, 4762.66701 + 1 / 24], 46.5475, 7.9842, 3580.0)
    1
    """
    when = np.asarray(mjd2k, dtype=np.float64)
    when = when[np.isfinite(when)]
    if when.size == 0:
        return None
    when = when[np.linspace(0, when.size - 1, min(when.size, _HINT_SAMPLE)).astype(int)]
    shifted = np.concatenate([when - h / 24.0 for h in OFFSETS_HOURS])
    zenith, _ = solar.solar_angles(shifted, latitude, longitude, altitude_m)
    off = np.abs(zenith.reshape(len(OFFSETS_HOURS), when.size) - 90.0).max(axis=1)
    best = int(np.argmin(off))
    return OFFSETS_HOURS[best] if off[best] <= _HINT_DEGREES else None


def check_sun(results_path, rows, mjd2k, zenith, place, window=SZA_WINDOW):
    """Refuse (ValueError) measurements whose solar zenith angle lies outside
    ``window``, naming the first and the time zone the times look like when
    one whole-hour offset explains them.  ``place``: the station's
    (latitude, longitude, altitude in m)."""
    lo, hi = window
    with np.errstate(invalid="ignore"):
        outside = (zenith < lo) | (zenith > hi)
    if outside.any():
        i, count = int(np.argmax(outside)), int(np.count_nonzero(outside))
        which = "the measurement" if count == 1 else f"{count} measurements, the first"
        message = (f"{_at(results_path, rows, i)}{which} at {stamp(mjd2k[i])} UTC has the Sun "
                   f"{float(zenith[i]):.1f} degrees from the zenith: a twilight zenith-sky "
                   f"measurement lies within {lo:g} to {hi:g} degrees (--sza-range MIN MAX "
                   "widens the window)")
        hint = utc_offset_hint(mjd2k, *place)
        raise ValueError(message + ("" if hint is None else
                                    f"; the times look like UTC{hint:+d}: {_IN_UTC}"))
    # A window of one's own says the station measures away from the horizon,
    # where a time zone cannot be told from a choice of angles.
    off = np.abs(np.asarray(zenith, dtype=np.float64) - 90.0)
    if tuple(window) != SZA_WINDOW or not (off > _ZONE_DEGREES).any():
        return
    hint = utc_offset_hint(mjd2k, *place)
    if hint is not None:
        i = int(np.nanargmax(off))
        raise ValueError(f"{_at(results_path, rows, i)}the measurement at {stamp(mjd2k[i])} UTC "
                         f"has the Sun {float(zenith[i]):.1f} degrees from the zenith, and read "
                         f"in UTC{hint:+d} every measurement would have it within "
                         f"{_HINT_DEGREES:g} degrees of the horizon: the times look like "
                         f"UTC{hint:+d}: {_IN_UTC}")


def check_plausible(results_path, rows, years, days):
    """Refuse (ValueError) the times the tool warned of, in its words.

    >>> check_plausible("r.dat", [3, 4], [2013, 2013], [100.5, 0.3])
    Traceback (most recent call last):
    ...
    ValueError: r.dat:10: the measurement on this line has a year that is not a whole number from 1900 to 2100 or a fractional day outside 1 to 367; the series holds the year, then the fractional day of the year from 1.0 = 1 January 00:00 UT: no2avk cannot have taken it for the time meant, and the archive cannot take it
    """
    odd = times.implausible(years, days)
    if odd.any():
        i, count = int(np.argmax(odd)), int(np.count_nonzero(odd))
        which, it = (("the measurement on this line has", "it") if count == 1 else
                     (f"{count} measurements, the first on this line, have", "them"))
        raise ValueError(f"{_at(results_path, rows, i)}{which} {times.IMPLAUSIBLE}; "
                         f"{times.SERIES_LAYOUT}: no2avk cannot have taken {it} for the time "
                         f"meant, and the archive cannot take {it}")


def check_past(results_path, rows, mjd2k, now=None):
    """Refuse (ValueError) a measurement dated after the moment of the export.

    >>> check_past("r.dat", [0, 1], [4762.5, 9999.0],
    ...            now=_dt.datetime(2020, 1, 1, tzinfo=_dt.timezone.utc))
    Traceback (most recent call last):
    ...
    ValueError: r.dat:7: the measurement at 2027-05-18 00:00:00 UTC is after the moment of the export (2020-01-01 00:00:00 UTC): its time cannot be right
    """
    now = _dt.datetime.now(_dt.timezone.utc) if now is None else now
    limit = (now - _dt.datetime(2000, 1, 1, tzinfo=_dt.timezone.utc)).total_seconds() / 86400.0
    with np.errstate(invalid="ignore"):
        later = np.asarray(mjd2k, dtype=np.float64) > limit
    if later.any():
        i = int(np.argmax(later))
        raise ValueError(f"{_at(results_path, rows, i)}the measurement at {stamp(mjd2k[i])} UTC "
                         f"is after the moment of the export ({now:%Y-%m-%d %H:%M:%S} UTC): its "
                         "time cannot be right")
