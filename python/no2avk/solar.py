"""Solar zenith and azimuth angles at the station, from time and place.

The Sun's apparent geocentric place comes from astropy (ERFA's ephemeris
and precession-nutation, no download: the IERS-B table astropy ships gives
UT1).  A full astropy transformation costs about 150 us a time, so the place
is computed every 6 days around the series and interpolated with eight
points: the annual motion (0.10 rad a step) is then followed to far below a
milli-arcsecond, and the Earth's monthly swing about the Earth-Moon
barycentre (6.4", 1.38 rad a step) to about 0.1".  What remains against
astropy's full transformation, about 0.4", is diurnal aberration and polar
motion, which this leaves out.  The Earth's
rotation and the station's offset from the geocentre (solar parallax, up to
8.8") are applied for every time.  Refraction is left out: GEOMS asks for
the astronomical angle.
"""

import warnings

import numpy as np

# Julian date of 2000-01-01 00:00 UTC, the origin of MJD2K.
_JD_MJD2K = 2451544.5


def _astropy():
    from astropy.utils import iers

    # The CI machine has no network: never fetch IERS-A, and accept the
    # bundled IERS-B (and a zero UT1-UTC past its end, at most 0.9 s).
    iers.conf.auto_download = False
    iers.conf.auto_max_age = None
    import astropy.units as u
    from astropy.coordinates import CIRS, EarthLocation, get_sun
    from astropy.time import Time
    return u, CIRS, EarthLocation, get_sun, Time, iers


def _ut1_minus_utc(jd_utc, iers):
    """UT1-UTC in seconds from the bundled IERS-B table; 0 where it has none."""
    table = iers.IERS_B.open()
    mjd = jd_utc - 2400000.5
    known = np.asarray(table["MJD"].value, dtype=np.float64)
    dut = np.asarray(table["UT1_UTC"].to_value("s"), dtype=np.float64)
    out = np.zeros_like(mjd)
    inside = (mjd >= known[0]) & (mjd <= known[-1])
    if inside.any():
        # Leap seconds make UT1-UTC jump by 1 s between two table days:
        # interpolate across a jump as if it were not there.
        steps = np.round(np.diff(dut))
        unwrapped = dut - np.concatenate(([0.0], np.cumsum(steps)))
        i = np.clip(np.searchsorted(known, mjd[inside], side="right") - 1, 0, len(known) - 2)
        frac = mjd[inside] - known[i]
        value = unwrapped[i] + frac * (unwrapped[i + 1] - unwrapped[i])
        out[inside] = value + np.concatenate(([0.0], np.cumsum(steps)))[i]
    return out


_STEP_DAYS = 6.0
_POINTS = 8


def _sun_at_knots(days, Time, get_sun, CIRS, u):
    """Geocentric apparent Sun in the celestial intermediate frame, as
    Cartesian AU, at knots every _STEP_DAYS from before the first time to
    after the last (MJD2K)."""
    reach = _STEP_DAYS * (_POINTS // 2)
    first = np.floor((np.nanmin(days) - reach) / _STEP_DAYS) * _STEP_DAYS
    count = int(np.ceil((np.nanmax(days) + reach - first) / _STEP_DAYS)) + 1
    knots = first + _STEP_DAYS * np.arange(count)
    t = Time(_JD_MJD2K + knots, format="jd", scale="utc")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")   # dubious-year and IERS range notes
        sun = get_sun(t).transform_to(CIRS(obstime=t))
    xyz = sun.cartesian.xyz.to_value(u.au)
    return knots, xyz


def _lagrange(knots, values, x):
    """Interpolation through the _POINTS knots around each x (uniform knots),
    x in the middle interval of them."""
    half = _POINTS // 2
    pos = (x - knots[0]) / _STEP_DAYS
    i = np.clip(np.floor(pos).astype(np.int64) - (half - 1), 0, len(knots) - _POINTS)
    s = pos - i
    out = np.zeros((values.shape[0], len(x)))
    for k in range(_POINTS):
        w = np.ones_like(s)
        for m in range(_POINTS):
            if m != k:
                w *= (s - m) / (k - m)
        out += w * values[:, i + k]
    return out


def solar_angles(mjd2k, latitude, longitude, altitude_m):
    """Astronomical solar zenith angle and azimuth (degrees, azimuth from
    north through east) at the station for each time in days since
    2000-01-01 00:00 UTC.  NaN times give NaN angles."""
    mjd2k = np.asarray(mjd2k, dtype=np.float64)
    zenith = np.full(mjd2k.shape, np.nan)
    azimuth = np.full(mjd2k.shape, np.nan)
    good = np.isfinite(mjd2k)
    if not good.any():
        return zenith, azimuth
    import erfa

    u, CIRS, EarthLocation, get_sun, Time, iers = _astropy()
    days = mjd2k[good]
    knots, xyz = _sun_at_knots(days, Time, get_sun, CIRS, u)
    sun = _lagrange(knots, xyz, days)                   # AU, CIRS axes
    jd = _JD_MJD2K + days
    ut1 = days + _ut1_minus_utc(jd, iers) / 86400.0
    era = erfa.era00(_JD_MJD2K, ut1)                     # radians
    # Rotate the Sun into the Earth-fixed frame (polar motion, < 0.5", left out).
    c, s = np.cos(era), np.sin(era)
    x = c * sun[0] + s * sun[1]
    y = -s * sun[0] + c * sun[1]
    z = sun[2]
    station = EarthLocation.from_geodetic(longitude * u.deg, latitude * u.deg,
                                          altitude_m * u.m)
    sx, sy, sz = (q.to_value(u.au) for q in station.geocentric)
    x, y, z = x - sx, y - sy, z - sz
    phi, lam = np.radians(latitude), np.radians(longitude)
    east = -np.sin(lam) * x + np.cos(lam) * y
    north = -np.sin(phi) * np.cos(lam) * x - np.sin(phi) * np.sin(lam) * y + np.cos(phi) * z
    up = np.cos(phi) * np.cos(lam) * x + np.cos(phi) * np.sin(lam) * y + np.sin(phi) * z
    zenith[good] = np.degrees(np.arctan2(np.hypot(east, north), up))
    azimuth[good] = np.degrees(np.arctan2(east, north)) % 360.0
    return zenith, azimuth
