"""Stations whose measurements are real twilights: the times come from a
second astronomy library (PyEphem), where the Sun's centre crosses the
horizon (no refraction), or, in the polar night, local noon, so that the
delivery's check of the Sun is held against the sky and not against the
code that checks it."""

import datetime as dt

import ephem
import numpy as np

import result_writer as rw
from conftest import make_values
from no2avk.metadata import example

# name: latitude, longitude, altitude (m), (year, month, day) of each day measured
STATIONS = {
    "alpine": (46.5475, 7.9842, 3580.0, [(2013, 1, 14), (2013, 1, 15), (2013, 6, 21),
                                         (2013, 12, 31), (2014, 1, 1)]),
    # Ny-Alesund: sunrises and sunsets in October, local noon in the polar night.
    "arctic": (78.92, 11.93, 10.0, [(2013, 10, 10), (2013, 11, 5), (2013, 11, 12),
                                    (2014, 2, 5)]),
    # The same in midwinter: the Sun 102 degrees from the zenith at noon.
    "arctic-midwinter": (78.92, 11.93, 10.0, [(2013, 11, 5), (2013, 12, 21)]),
    "dateline": (-16.78, -179.95, 20.0, [(2013, 3, 1), (2013, 3, 2), (2013, 9, 30)]),
}
EPOCH = dt.datetime(2000, 1, 1)


def _observer(lat, lon, alt):
    o = ephem.Observer()
    o.lat, o.lon, o.elevation = str(lat), str(lon), alt
    o.pressure = 0                                  # no refraction: the astronomical Sun
    o.horizon = "0"
    return o


def twilights(lat, lon, alt, days):
    """The UTC times (datetime) of the measurements of the days: sunrise and
    sunset, or local noon where the Sun does not rise."""
    sun = ephem.Sun()
    out = []
    for y, m, d in days:
        o = _observer(lat, lon, alt)
        # Local midnight of that day, so that both twilights belong to it.
        o.date = ephem.Date(dt.datetime(y, m, d) - dt.timedelta(hours=lon / 15.0))
        try:
            out += [o.next_rising(sun, use_center=True).datetime(),
                    o.next_setting(sun, use_center=True).datetime()]
        except (ephem.AlwaysUpError, ephem.NeverUpError):
            out.append(o.next_transit(sun).datetime())
    return sorted(out)


def year_and_day(when):
    """(year, fractional day to the five decimals the results print)."""
    jan1 = dt.datetime(when.year, 1, 1)
    return when.year, round(1.0 + (when - jan1).total_seconds() / 86400.0, 5)


def zenith(when, lat, lon, alt):
    """PyEphem's astronomical solar zenith angle (degrees) at a UTC time."""
    o = _observer(lat, lon, alt)
    o.date = ephem.Date(when)
    sun = ephem.Sun(o)
    return 90.0 - np.degrees(float(sun.alt))


def write_station(folder, name, shift=dt.timedelta(0), column_shift=None, day_base=1,
                  column_day_base=None, column_decimals=5, times=None):
    """A station's result files, columns and metadata in ``folder``.  ``shift``
    moves every time (a series and columns not in UTC); ``column_shift`` and
    ``column_day_base`` change the columns only; ``day_base`` 0 counts days
    from 0 in both."""
    lat, lon, alt, days = STATIONS[name]
    times = twilights(lat, lon, alt, days) if times is None else times
    column_shift = shift if column_shift is None else column_shift
    column_day_base = day_base if column_day_base is None else column_day_base
    stamps = [year_and_day(t + shift) for t in times]
    years = [y for y, _ in stamps]
    days_given = [d - 1 + day_base for _, d in stamps]
    kernels, profiles = make_values(len(times), 1)
    rw.write_pair(folder, years, days_given, kernels, profiles, latitude=lat, longitude=lon)
    rows = []
    for t in times:
        y, d = year_and_day(t + column_shift)
        rows.append(f"{y} {d - 1 + column_day_base:.{column_decimals}f} 3.1e15 9e13 2.5e14\n")
    (folder / "columns.txt").write_text("year day column random systematic\n" + "".join(rows))
    (folder / "meta.toml").write_text(
        example().replace("ALTITUDE_INSTRUMENT = 650.0", f"ALTITUDE_INSTRUMENT = {alt}"))
    return times
