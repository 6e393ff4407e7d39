"""Which satellite pixels a twilight measurement pairs with: those of the
same local solar day at the station (the 24 h centred on local noon, so
that a summer sunrise pairs as a winter one does) whose centre lies inside
the sounded area (a spherical polygon of great circles, as HARP takes it),
or within a distance of the sounded air mass; the pixels of one overpass
make one pair.

    >>> local_day(np.array([0.75, 0.79]), 90.0).tolist()   # 6 h east: 23:51 and 00:48
    [0.0, 1.0]
"""

from typing import NamedTuple

import numpy as np

from .air_mass import EARTH_RADIUS_KM
from .twilight import local_solar_time

# Pixels further apart in time than this belong to different overpasses.
OVERPASS_GAP_DAYS = 20.0 / 1440.0
_CANDIDATES = 1 << 16          # (measurement, pixel) candidates tested at a time


class Pairs(NamedTuple):
    """One entry a pair: the measurement's index, and its pixels' mean time,
    mean, standard deviation (NaN of one pixel), count, mean uncertainty and
    mean distance (km) from the air mass."""
    measurement: np.ndarray
    datetime: np.ndarray
    mean: np.ndarray
    std: np.ndarray
    count: np.ndarray
    uncertainty: np.ndarray
    distance: np.ndarray


def local_day(mjd, longitude):
    """The local solar day (a whole MJD2000 day) of each finite time at the
    station ``longitude``, with the local solar time the tool takes its
    tables by (its shift from UT is one per UT day)."""
    whole = np.floor(np.asarray(mjd, dtype=np.float64))
    first = float(whole.min()) if len(whole) else 0.0
    span = np.arange(first, (float(whole.max()) if len(whole) else 0.0) + 1.0)
    when = np.datetime64("2000-01-01", "D") + span.astype(np.int64).astype("timedelta64[D]")
    year = when.astype("datetime64[Y]")
    days = (when - year).astype(np.float64) + 1.0
    shift = local_solar_time(year.astype(np.int64) + 1970.0, days, longitude) / 24.0
    whole -= first
    out = np.take(shift, whole.astype(np.intp), out=whole)
    out += mjd
    return np.floor(out, out=out)


def unit_vectors(latitude, longitude):
    """Earth-centred unit vectors (..., 3) of places in degrees."""
    phi, lam = np.radians(latitude), np.radians(longitude)
    return np.stack([np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)], -1)


def collocate(days, centre, corners, pixel_days, pixels, pixel_values, distance_km=None):
    """The Pairs of measurements on local ``days`` (n,) sounding at
    ``centre`` (lat, lon (n,)) over the area of ``corners`` (lat, lon (n, 4),
    counter-clockwise) with the pixels (ascending in time) on ``pixel_days``
    at ``pixels`` (lat, lon); ``pixel_values``: (datetime, value, uncertainty).
    ``distance_km``: pixels within it of the centre instead of the area."""
    c = unit_vectors(*centre)
    if distance_km is None:
        v = unit_vectors(*corners)
        normals = np.cross(v, np.roll(v, -1, axis=1))          # inward for counter-clockwise
    lo, hi = np.searchsorted(pixel_days, days, "left"), np.searchsorted(pixel_days, days, "right")
    hi = np.where(np.isfinite(c).all(axis=1), hi, lo)       # in the Earth's shadow: no place
    counts = hi - lo
    ends = np.cumsum(counts)
    found_m, found_p, start = [], [], 0
    while start < len(days):
        stop = max(start + 1, int(np.searchsorted(ends, ends[start] - counts[start]
                                                  + _CANDIDATES, "right")))
        n = counts[start:stop]
        m = np.repeat(np.arange(start, stop), n)
        k = np.arange(len(m)) + np.repeat(lo[start:stop] - (np.cumsum(n) - n), n)
        p = unit_vectors(pixels[0][k], pixels[1][k])      # per block: no copy of all pixels
        if distance_km is None:
            inside = np.ones(len(m), dtype=bool)
            for edge in range(4):
                inside &= np.einsum("ij,ij->i", normals[m, edge], p) >= 0
        else:
            inside = np.einsum("ij,ij->i", c[m], p) >= np.cos(distance_km / EARTH_RADIUS_KM)
        found_m.append(m[inside])
        found_p.append(k[inside])
        start = stop
    m, k = np.concatenate(found_m), np.concatenate(found_p)
    t, value, error = (x[k] for x in pixel_values)
    # Measurement by measurement, pixels in time: a new pair where either changes.
    new = np.r_[True, (m[1:] != m[:-1]) | (np.diff(t) > OVERPASS_GAP_DAYS)][:len(m)]
    first = np.flatnonzero(new)
    group = np.cumsum(new) - 1
    count = np.diff(np.r_[first, len(m)])

    def mean(x):
        return np.add.reduceat(x, first) / count if len(first) else np.empty(0)

    average = mean(value)
    with np.errstate(invalid="ignore", divide="ignore"):
        std = np.sqrt(np.add.reduceat((value - average[group]) ** 2, first) / (count - 1)) \
            if len(first) else np.empty(0)
    p = unit_vectors(pixels[0][k], pixels[1][k])
    cosine = np.clip(np.einsum("ij,ij->i", c[m], p), -1.0, 1.0)
    return Pairs(m[first], mean(t), average, std, count.astype(np.int32), mean(error),
                 mean(np.arccos(cosine) * EARTH_RADIUS_KM))
