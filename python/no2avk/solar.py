"""Solar zenith and azimuth angles at the station, from time and place.

The Sun's place comes from ERFA (the IAU SOFA routines astropy is built
on), UT1 from the IERS series astropy ships; nothing is downloaded.  ERFA's
Earth ephemeris costs 50 us a time (1061 ms for a station's 20000 times),
so it is evaluated on grids and interpolated (46 ms): the Sun from the
Earth-Moon barycentre, which moves with the year alone, every 24 days; the
Earth's monthly swing about it, from ERFA's Moon, and the precession-
nutation every 6 days; the Earth's rotation and the station's offset from
the geocentre (the solar parallax, up to 8.8") at every time.  Against
astropy's full transformation this is 0.24" off over 28 years: 0.02" the
barycentre's grid, 0.1" the swing's, 0.001" IAU 2000B nutation for 2000A,
0.01" the aberration for the barycentre's velocity; diurnal aberration (up
to 0.3") and polar motion (0.5") are left out, and refraction (GEOMS asks
for the astronomical angle).  UT1 = UTC beyond the IERS series, or without
it (then warned), is up to 0.9 s, 0.004 degree off.
"""

import functools
import importlib.util
import math
import os
import warnings

import numpy as np

# Julian date of 2000-01-01 00:00 UTC, the origin of MJD2K.
_JD_MJD2K = 2451544.5
# The IERS EOP C04 series that astropy ships (UT1-UTC, daily since 1962).
_EOP_FILE = ("utils", "iers", "data", "eopc04_IAU2000.62-now")
# Knots of the Sun from the Earth, and (four times farther apart) of the Sun
# from the Earth-Moon barycentre.
_STEP_DAYS, _POINTS = 6.0, 8
_BARYCENTRE_STEP_DAYS, _BARYCENTRE_POINTS = 24.0, 12
# Mass of the Moon over that of the Earth and the Moon (IAU 2009: the Earth
# is 81.30056907 Moons).
_MOON_SHARE = 1.0 / (1.0 + 81.30056907)
# Times interpolated at a time: the temporaries stay in the processor's cache.
_LAGRANGE_BLOCK = 8192


@functools.lru_cache(maxsize=1)
def _eop_table():
    """(MJD, UT1-UTC without its leap-second jumps, the jumps) of the IERS
    series astropy ships, read with numpy (astropy's own table machinery
    takes half a second to start); None without one."""
    found = importlib.util.find_spec("astropy")
    path = found and found.origin and os.path.join(os.path.dirname(found.origin), *_EOP_FILE)
    if not path or not os.path.isfile(path):
        warnings.warn("astropy's IERS series (utils/iers/data/eopc04_IAU2000.62-now) was not "
                      "found: the solar angles take UT1 = UTC (at most 0.004 degree off)",
                      stacklevel=3)
        return None
    with open(path, encoding="ascii", errors="replace") as f:
        rows = [line for line in f if line[:1].isdigit()]      # the dated lines
    if len(rows) < 2:
        return None
    known, dut = np.loadtxt(rows, usecols=(3, 6), ndmin=2).T   # MJD, UT1-UTC (s)
    # Leap seconds make UT1-UTC jump by 1 s between two table days:
    # interpolate across a jump as if it were not there.
    jumps = np.concatenate(([0.0], np.cumsum(np.round(np.diff(dut)))))
    return known, dut - jumps, jumps


def _ut1_minus_utc(mjd):
    """UT1-UTC in seconds; 0 where the series has none or is missing."""
    table = _eop_table()
    if table is None:
        return np.zeros_like(mjd)
    known, smooth, jumps = table
    i = np.clip(np.searchsorted(known, mjd, side="right") - 1, 0, len(known) - 1)
    inside = (mjd >= known[0]) & (mjd <= known[-1])
    return np.where(inside, np.interp(mjd, known, smooth) + jumps[i], 0.0)


def _grid(first, last, step, points):
    """Knots every ``step`` days, on multiples of it, from ``points`` / 2
    steps before ``first`` to as many after ``last``."""
    reach = step * (points // 2)
    start = np.floor((first - reach) / step) * step
    count = int(np.ceil((last + reach - start) / step)) + 1
    return start + step * np.arange(count)


def _first_knot(knots, x, points):
    """The position of each x in the uniform knots, and the first of the
    ``points`` knots around it."""
    pos = (x - knots[0]) / (knots[1] - knots[0])
    return pos, np.clip(np.floor(pos).astype(np.int64) - (points // 2 - 1), 0,
                        len(knots) - points)


def _needed(knots, times, points):
    """Which knots the interpolation to ``times`` uses."""
    needed = np.zeros(len(knots), dtype=bool)
    needed[np.unique(_first_knot(knots, times, points)[1])[:, None] + np.arange(points)] = True
    return needed


def _terrestrial_time(knots):
    from erfa import ufunc

    # The raw routines, whose status ERFA's wrappers would turn into warnings
    # (a "dubious year" outside its leap seconds, lesser accuracy of the
    # ephemeris outside 1900-2100, still arc seconds): nothing to tell here.
    tai1, tai2, _ = ufunc.utctai(_JD_MJD2K + knots, np.zeros_like(knots))
    tt1, tt2, _ = ufunc.taitt(tai1, tai2)
    # TDB differs from TT by under 2 ms: nothing at the Sun's pace.
    return tt1, tt2


def _sun_at_knots(days):
    """The geocentric apparent Sun in the celestial intermediate frame
    (Cartesian AU) at knots every _STEP_DAYS around the times ``days``
    (MJD2K); zero at the knots no time needs."""
    import erfa
    from erfa import ufunc

    knots = _grid(days.min(), days.max(), _STEP_DAYS, _POINTS)
    used = _needed(knots, days, _POINTS)
    wide = _grid(knots[0], knots[-1], _BARYCENTRE_STEP_DAYS, _BARYCENTRE_POINTS)
    wide_used = _needed(wide, knots[used], _BARYCENTRE_POINTS)
    # The apparent Sun from the Earth-Moon barycentre (GCRS axes), which
    # lies the Moon's share of the way from the Earth to the Moon.
    tt1, tt2 = _terrestrial_time(wide[wide_used])
    heliocentric, barycentric, _ = ufunc.epv00(tt1, tt2)
    moon = ufunc.moon98(tt1, tt2)
    towards = -(heliocentric["p"] + _MOON_SHARE * moon["p"])
    distance = np.linalg.norm(towards, axis=1)
    # Annual aberration for the barycentre's velocity (in units of c): the
    # Earth's own monthly 13 m/s would change it by 0.01".
    velocity = (barycentric["v"] + _MOON_SHARE * moon["v"]) / erfa.DC
    bm1 = np.sqrt(1.0 - np.sum(velocity ** 2, axis=1))
    barycentre = np.zeros((3, len(wide)))
    barycentre[:, wide_used] = (erfa.ab(towards / distance[:, None], velocity, distance, bm1)
                                * distance[:, None]).T
    # From the Earth, into the intermediate frame: IAU 2000B nutation (1 mas)
    # with the bias-precession, and the CIO locator.
    tt1, tt2 = _terrestrial_time(knots[used])
    gcrs = (_lagrange(wide, barycentre, knots[used], _BARYCENTRE_POINTS)
            + _MOON_SHARE * ufunc.moon98(tt1, tt2)["p"].T)
    c2i = erfa.c2ibpn(tt1, tt2, erfa.pnm00b(tt1, tt2))
    xyz = np.zeros((3, len(knots)))
    xyz[:, used] = np.einsum("nij,jn->in", c2i, gcrs)
    return knots, xyz


def _lagrange(knots, values, x, points=_POINTS):
    """Interpolation through the ``points`` knots around each x (uniform
    knots, at least that many), x in the middle interval of them."""
    # The weight of knot k is the product of (s - m) over the other knots m,
    # over that of (k - m): products from the left and from the right of k
    # share their factors.
    scale = [1.0 / math.prod(k - m for m in range(points) if m != k) for k in range(points)]
    out = np.empty((values.shape[0], len(x)))
    for a in range(0, len(x), _LAGRANGE_BLOCK):
        pos, i = _first_knot(knots, x[a:a + _LAGRANGE_BLOCK], points)
        s = pos - i
        left, right = [np.ones_like(s)], [np.ones_like(s)]
        for k in range(1, points):
            left.append(left[-1] * (s - (k - 1)))
            right.append(right[-1] * (s - (points - k)))
        block = np.zeros((values.shape[0], len(s)))
        for k in range(points):
            w = left[k] * right[points - 1 - k]
            w *= scale[k]
            block += w * np.take(values, i + k, axis=1)
        out[:, a:a + _LAGRANGE_BLOCK] = block
    return out


def solar_angles(mjd2k, latitude, longitude, altitude_m):
    """Astronomical solar zenith angle and azimuth (degrees, azimuth from
    north through east) at the station for each time in days since
    2000-01-01 00:00 UTC.  NaN times give NaN angles.

    >>> zenith, azimuth = solar_angles([4762.5], 43.94, 5.71, 650.0)
    >>> round(float(zenith[0]), 1) < 90.0
    True
    """
    mjd2k = np.asarray(mjd2k, dtype=np.float64)
    zenith, azimuth = np.full(mjd2k.shape, np.nan), np.full(mjd2k.shape, np.nan)
    good = np.isfinite(mjd2k)
    # A station whose header position was too wide to print (asterisks) has
    # no angles either.
    if not good.any() or not (np.isfinite(latitude) and np.isfinite(longitude)):
        return zenith, azimuth
    import erfa

    days = mjd2k[good]
    knots, xyz = _sun_at_knots(days)
    phi, lam = np.radians(latitude), np.radians(longitude)
    station = np.asarray(erfa.gd2gc(1, lam, phi, altitude_m)) / erfa.DAU      # WGS84, AU
    sun = _lagrange(knots, xyz, days)                   # AU, CIRS axes
    ut1 = days + _ut1_minus_utc(days + (_JD_MJD2K - 2400000.5)) / 86400.0
    era = erfa.era00(_JD_MJD2K, ut1)                     # radians
    # Rotate the Sun into the Earth-fixed frame (polar motion, < 0.5", left out).
    c, s = np.cos(era), np.sin(era)
    x = c * sun[0] + s * sun[1] - station[0]
    y = -s * sun[0] + c * sun[1] - station[1]
    z = sun[2] - station[2]
    east = -np.sin(lam) * x + np.cos(lam) * y
    north = -np.sin(phi) * np.cos(lam) * x - np.sin(phi) * np.sin(lam) * y + np.cos(phi) * z
    up = np.cos(phi) * np.cos(lam) * x + np.cos(phi) * np.sin(lam) * y + np.sin(phi) * z
    zenith[good] = np.degrees(np.arctan2(np.hypot(east, north), up))
    azimuth[good] = np.degrees(np.arctan2(east, north)) % 360.0
    return zenith, azimuth
