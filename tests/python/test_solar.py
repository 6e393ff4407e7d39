"""Solar angles against two independent computations: PyEphem (its own
VSOP87 theory and sidereal time) to 0.01 degree, as the archive asks, and
astropy's full transformation for every time (the one the fast path
interpolates) to a few arc seconds."""

import warnings

import ephem
import numpy as np
import pytest

from no2avk.solar import solar_angles

STATIONS = [
    # name, latitude, longitude, altitude (m)
    ("Haute Provence", 43.94, 5.71, 650.0),
    ("Ny-Alesund", 78.92, 11.93, 10.0),
    ("Lauder", -45.04, 169.68, 370.0),
    ("Dumont d'Urville", -66.67, 140.01, 40.0),
    ("Mauna Loa", 19.54, -155.58, 3397.0),
    ("date line", 0.0, -179.99, 0.0),
]

rng = np.random.default_rng(18)
# Twilights and middays over three decades, crossing year and leap-day ends.
TIMES = np.concatenate([rng.uniform(-3650, 7300, 150), [0.0, 59.9999, 6209.5, 5843.25]])


def ephem_angles(times, lat, lon, alt):
    obs = ephem.Observer()
    obs.lat, obs.lon, obs.elevation = str(lat), str(lon), alt
    obs.pressure = 0          # no refraction: the astronomical angle
    sun = ephem.Sun()
    base = ephem.Date("2000/1/1 00:00:00")
    zen, az = [], []
    for t in times:
        obs.date = base + t
        sun.compute(obs)
        zen.append(90.0 - np.degrees(float(sun.alt)))
        az.append(np.degrees(float(sun.az)))
    return np.array(zen), np.array(az)


def azimuth_gap(a, b):
    return np.abs((a - b + 180.0) % 360.0 - 180.0)


@pytest.mark.parametrize("name, lat, lon, alt", STATIONS, ids=[s[0] for s in STATIONS])
def test_zenith_and_azimuth_agree_with_pyephem(name, lat, lon, alt):
    zen, az = solar_angles(TIMES, lat, lon, alt)
    ez, ea = ephem_angles(TIMES, lat, lon, alt)
    assert np.abs(zen - ez).max() < 0.01
    # The azimuth is ill-defined with the Sun near the zenith.
    away = ez > 1.0
    assert (azimuth_gap(az, ea)[away] * np.sin(np.radians(ez[away]))).max() < 0.01


def test_interpolated_sun_agrees_with_astropys_full_transformation():
    from astropy.utils import iers
    iers.conf.auto_download = False
    import astropy.units as u
    from astropy.coordinates import AltAz, EarthLocation, get_sun
    from astropy.time import Time

    lat, lon, alt = 43.94, 5.71, 650.0
    times = np.sort(rng.uniform(4749, 6209, 300))     # 2013-2016
    # astropy stretches 30 June 2015 by its leap second; MJD2K days do not.
    times = times[np.floor(times) != 5659]
    zen, az = solar_angles(times, lat, lon, alt)
    t = Time(51544.0 + times, format="mjd", scale="utc")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        frame = AltAz(obstime=t, location=EarthLocation.from_geodetic(lon * u.deg, lat * u.deg,
                                                                      alt * u.m),
                      pressure=0 * u.hPa)
        full = get_sun(t).transform_to(frame)
    assert np.abs(zen - (90.0 - full.alt.deg)).max() < 2e-4          # under 1 arc second
    assert azimuth_gap(az, full.az.deg).max() < 2e-3


def test_missing_times_give_missing_angles_and_shapes_are_kept():
    zen, az = solar_angles(np.array([np.nan, 5000.5, np.nan]), 45.0, 6.0, 0.0)
    assert np.isnan(zen[[0, 2]]).all() and np.isnan(az[[0, 2]]).all()
    assert np.isfinite(zen[1]) and 0 <= az[1] < 360
    zen, az = solar_angles(np.array([np.nan]), 45.0, 6.0, 0.0)
    assert np.isnan(zen).all()
    with warnings.catch_warnings():
        warnings.simplefilter("error")            # and no word about it
        zen, az = solar_angles(np.array([5000.5]), np.nan, 6.0, 0.0)
    assert np.isnan(zen).all() and np.isnan(az).all()


@pytest.mark.parametrize("block, points, step", [(1, 8, 6.0), (5, 8, 6.0), (8192, 8, 6.0),
                                                  (5, 12, 24.0)])
def test_interpolation_reproduces_a_polynomial_of_its_degree(monkeypatch, block, points, step):
    # Through n knots, a polynomial of degree n - 1 is the interpolant
    # itself; block sizes that split the times test the blocks' seams.
    from no2avk import solar
    monkeypatch.setattr(solar, "_LAGRANGE_BLOCK", block)
    knots = -30.0 + step * np.arange(40)
    # In the knot index, every term of like size over the 40 knots.
    coef = np.random.default_rng(points).uniform(-1, 1, points) / 40.0 ** np.arange(points)
    index = np.polynomial.Polynomial(coef)

    def poly(t):
        return index((t - knots[0]) / step)
    values = np.stack([poly(knots), 2.0 * poly(knots), np.ones_like(knots)])
    half = points // 2
    x = np.linspace(knots[half - 1] + 0.01, knots[-half - 1] - 0.01, 37)
    got = solar._lagrange(knots, values, x, points)
    np.testing.assert_allclose(got[0], poly(x), rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(got[1], 2.0 * poly(x), rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(got[2], 1.0, rtol=1e-12)
