"""Solar zenith and azimuth angles at the station, from time and place.

The Sun's apparent geocentric place comes from ERFA (pyerfa, the IAU SOFA
routines astropy itself is built on): the VSOP87-based Earth ephemeris,
annual aberration and the IAU 2000B precession-nutation (1 mas); UT1 from
the IERS series astropy ships.  Nothing is downloaded.  The ephemeris
costs about 40 us a time, so the place is computed every 6 days around the
series and interpolated with eight points: the annual motion (0.10 rad a
step) is then followed to far below a milli-arcsecond, and the Earth's
monthly swing about the Earth-Moon barycentre (6.4", 1.38 rad a step) to
about 0.1".  What remains against astropy's full transformation, about
0.4", is diurnal aberration and polar motion, which this leaves out.  The
Earth's rotation and the station's offset from the geocentre (solar
parallax, up to 8.8") are applied for every time.  Refraction is left out:
GEOMS asks for the astronomical angle.
"""

import math
import os

import numpy as np

# Julian date of 2000-01-01 00:00 UTC, the origin of MJD2K.
_JD_MJD2K = 2451544.5


# The IERS EOP C04 series that astropy ships (UT1-UTC, daily since 1962).
_EOP_FILE = ("utils", "iers", "data", "eopc04_IAU2000.62-now")


def _eop_path():
    import importlib.util

    found = importlib.util.find_spec("astropy")
    for folder in (found.submodule_search_locations or []) if found else []:
        path = os.path.join(folder, *_EOP_FILE)
        if os.path.isfile(path):
            return path
    return None


def _ut1_minus_utc(mjd):
    """UT1-UTC in seconds from the IERS series astropy ships (read here with
    numpy: astropy's own table machinery takes half a second to start); 0
    where it has none or it is missing, at most 0.9 s, 0.004 degree."""
    out = np.zeros_like(mjd)
    path = _eop_path()
    if path is None:
        return out
    with open(path, encoding="ascii", errors="replace") as f:
        rows = [line for line in f if line[:1].isdigit()]      # the dated lines
    if len(rows) < 2:
        return out
    table = np.loadtxt(rows, usecols=(3, 6), ndmin=2)   # MJD, UT1-UTC (s)
    if table.shape[0] < 2:
        return out
    known, dut = table[:, 0], table[:, 1]
    inside = (mjd >= known[0]) & (mjd <= known[-1])
    if inside.any():
        # Leap seconds make UT1-UTC jump by 1 s between two table days:
        # interpolate across a jump as if it were not there.
        jumps = np.concatenate(([0.0], np.cumsum(np.round(np.diff(dut)))))
        smooth = dut - jumps
        i = np.clip(np.searchsorted(known, mjd[inside], side="right") - 1, 0, len(known) - 2)
        frac = mjd[inside] - known[i]
        out[inside] = smooth[i] + frac * (smooth[i + 1] - smooth[i]) + jumps[i]
    return out


_STEP_DAYS = 6.0
_POINTS = 8


# Knots per thread below which one thread does them all.
_KNOTS_PER_THREAD = 2000


def _sun_at_knots(days):
    """Geocentric apparent Sun in the celestial intermediate frame, as
    Cartesian AU, at knots every _STEP_DAYS from before the first time to
    after the last (MJD2K)."""
    reach = _STEP_DAYS * (_POINTS // 2)
    first = np.floor((np.nanmin(days) - reach) / _STEP_DAYS) * _STEP_DAYS
    count = int(np.ceil((np.nanmax(days) + reach - first) / _STEP_DAYS)) + 1
    knots = first + _STEP_DAYS * np.arange(count)
    threads = min(len(os.sched_getaffinity(0)), 8, count // _KNOTS_PER_THREAD)
    if threads <= 1:
        return knots, _apparent_sun(knots)
    # ERFA's loops release the interpreter lock: centuries of knots in parallel.
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(threads) as pool:
        parts = list(pool.map(_apparent_sun, np.array_split(knots, threads)))
    return knots, np.concatenate(parts, axis=1)


def sun_at_span(first, last):
    """The Sun's place at the knots over the span from ``first`` to
    ``last`` (MJD2K), as solar_angles takes it from ``sun.result()``."""
    return _sun_at_knots(np.array([first, last], dtype=np.float64))


def _apparent_sun(knots):
    import erfa
    from erfa import ufunc

    # The raw routines, whose status ERFA's wrappers would turn into warnings
    # (a "dubious year" outside its leap seconds, lesser accuracy of the
    # ephemeris outside 1900-2100, still arc seconds): nothing to tell here.
    tai1, tai2, _ = ufunc.utctai(_JD_MJD2K + knots, np.zeros_like(knots))
    tt1, tt2, _ = ufunc.taitt(tai1, tai2)
    # TDB differs from TT by under 2 ms: nothing at the Sun's pace.
    heliocentric, barycentric, _ = ufunc.epv00(tt1, tt2)
    towards = -heliocentric["p"]                        # Earth to Sun, AU
    distance = np.linalg.norm(towards, axis=1)
    unit = towards / distance[:, None]
    # Annual aberration for the Earth's barycentric velocity (in units of c).
    velocity = barycentric["v"] / erfa.DC
    bm1 = np.sqrt(1.0 - np.sum(velocity ** 2, axis=1))
    apparent = erfa.ab(unit, velocity, distance, bm1)
    # GCRS to the intermediate frame: IAU 2000B nutation (1 mas) with the
    # bias-precession, and the CIO locator.
    c2i = erfa.c2ibpn(tt1, tt2, erfa.pnm00b(tt1, tt2))
    return np.einsum("nij,nj->in", c2i, apparent) * distance


# Times interpolated at a time: the temporaries stay in the processor's cache.
_LAGRANGE_BLOCK = 8192


def _lagrange(knots, values, x):
    """Interpolation through the _POINTS knots around each x (uniform knots),
    x in the middle interval of them."""
    out = np.empty((values.shape[0], len(x)))
    for a in range(0, len(x), _LAGRANGE_BLOCK):
        out[:, a:a + _LAGRANGE_BLOCK] = _lagrange_block(knots, values, x[a:a + _LAGRANGE_BLOCK])
    return out


def _lagrange_block(knots, values, x):
    half = _POINTS // 2
    pos = (x - knots[0]) / _STEP_DAYS
    i = np.clip(np.floor(pos).astype(np.int64) - (half - 1), 0, len(knots) - _POINTS)
    s = pos - i
    # The weight of knot k is the product of (s - m) over the other knots m,
    # over that of (k - m): products from the left and from the right of k
    # share their factors.
    d = [s - m for m in range(_POINTS)]
    left = [None] * _POINTS
    right = [None] * _POINTS
    left[0], right[-1] = np.ones_like(s), np.ones_like(s)
    for k in range(1, _POINTS):
        left[k] = left[k - 1] * d[k - 1]
        right[-1 - k] = right[-k] * d[-k]
    out = np.zeros((values.shape[0], len(x)))
    for k in range(_POINTS):
        w = left[k] * right[k]
        w *= 1.0 / math.prod(k - m for m in range(_POINTS) if m != k)
        out += w * np.take(values, i + k, axis=1)
    return out


def solar_angles(mjd2k, latitude, longitude, altitude_m, sun=None):
    """Astronomical solar zenith angle and azimuth (degrees, azimuth from
    north through east) at the station for each time in days since
    2000-01-01 00:00 UTC.  NaN times give NaN angles.  ``sun`` is what
    sun_at_span gave, wrapped as a future (``sun.result()``), for a span
    that holds these times."""
    mjd2k = np.asarray(mjd2k, dtype=np.float64)
    zenith = np.full(mjd2k.shape, np.nan)
    azimuth = np.full(mjd2k.shape, np.nan)
    good = np.isfinite(mjd2k)
    # A station whose header position was too wide to print (asterisks) has
    # no angles either.
    if not good.any() or not (np.isfinite(latitude) and np.isfinite(longitude)):
        return zenith, azimuth
    import erfa

    days = mjd2k[good]
    knots = None
    if sun is not None:
        knots, xyz = sun.result()
        reach = _STEP_DAYS * (_POINTS // 2 - 1)
        if days.min() < knots[0] + reach or days.max() > knots[-1] - reach:
            knots = None                       # started for another span
    if knots is None:
        knots, xyz = _sun_at_knots(days)
    sun = _lagrange(knots, xyz, days)                   # AU, CIRS axes
    ut1 = days + _ut1_minus_utc(days + (_JD_MJD2K - 2400000.5)) / 86400.0
    era = erfa.era00(_JD_MJD2K, ut1)                     # radians
    # Rotate the Sun into the Earth-fixed frame (polar motion, < 0.5", left out).
    c, s = np.cos(era), np.sin(era)
    x = c * sun[0] + s * sun[1]
    y = -s * sun[0] + c * sun[1]
    z = sun[2]
    station = erfa.gd2gc(1, np.radians(longitude), np.radians(latitude), altitude_m)  # WGS84, m
    sx, sy, sz = np.asarray(station, dtype=np.float64) / erfa.DAU
    x, y, z = x - sx, y - sy, z - sz
    phi, lam = np.radians(latitude), np.radians(longitude)
    east = -np.sin(lam) * x + np.cos(lam) * y
    north = -np.sin(phi) * np.cos(lam) * x - np.sin(phi) * np.sin(lam) * y + np.cos(phi) * z
    up = np.cos(phi) * np.cos(lam) * x + np.cos(phi) * np.sin(lam) * y + np.sin(phi) * z
    zenith[good] = np.degrees(np.arctan2(np.hypot(east, north), up))
    azimuth[good] = np.degrees(np.arctan2(east, north)) % 360.0
    return zenith, azimuth
