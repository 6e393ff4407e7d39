import argparse
import math
import subprocess

import netCDF4
import numpy as np
import pytest

from conftest import harp
from no2avk import air_mass as am
from no2avk.layout import ALTITUDE_BOUNDS_KM

R = am.EARTH_RADIUS_KM
PS = R + 10.0                        # the scattering point, default altitude
SZA92 = math.radians(92.0)
RT = PS * math.sin(SZA92)            # radius of the 92-degree ray's tangent point (6.11 km up)


def chord(z1, z2):
    """Length of the 92-degree ray inside one layer between its tangent
    height and P, on one side of the tangent point."""
    return math.sqrt((R + z2) ** 2 - RT ** 2) - math.sqrt((R + z1) ** 2 - RT ** 2)


# (solar zenith, layer bottom, top, central angle of the layer's location in
# degrees), each worked out by hand as the comment says; P at 10 km.
HAND = [
    # Sun at 90: the ray is level at P, so a layer z1..z2 above P holds the
    # straight segment from acos(PS/(R+z1)) to acos(PS/(R+z2)) toward the
    # Sun (3.2056 and 3.3618 degrees for 20-21 km), at horizontal distances
    # sqrt((R+z)^2 - PS^2) from P; the location lies below its midpoint:
    # atan(((357.379 + 374.838) / 2) / 6381).
    (90.0, 20.0, 21.0, 3.283731384221513),
    # Top layer: atan(((sqrt(6430^2-6381^2) + sqrt(6431^2-6381^2)) / 2) / 6381).
    (90.0, 59.0, 60.0, 7.113632104681909),
    # The layer starting at P: from P itself to 372.9 km: atan(186.45 / 6381).
    (90.0, 10.0, 11.0, 0.5071879569808899),
    # Below P only the vertical part: above the station.
    (90.0, 5.0, 6.0, 0.0),
    # Sun at 85: the crossings solve t^2 + 2 PS cos(85) t + PS^2 - r^2 = 0,
    # t = 104.928 and 114.527 km; the midpoint t = 109.728 lies at
    # (t sin 85, PS + t cos 85), atan2 of that: 0.97995 degrees.
    (85.0, 20.0, 21.0, 0.9799461763498087),
    # Sun at 92: the ray from P descends to its tangent point at 6.113 km,
    # 222.694 km from P, 2 degrees from the station's vertical, and climbs
    # again.  A layer between 6.113 km and P is crossed twice by the same
    # length L, the two crossings symmetric about the tangent point, so
    # their centroid is the tangent point rt (sin 2, cos 2); the vertical
    # km counts too: atan2(2 L rt sin 2, 2 L rt cos 2 + (R + z1 + 0.5)),
    # with L = 48.7788 km for 7-8 km, 36.7622 for 8-9, 30.7784 for 9-10.
    (92.0, 7.0, 8.0, 1.9797069433217214),
    (92.0, 8.0, 9.0, 1.9731584814817207),
    (92.0, 9.0, 10.0, 1.9680185306098505),
    # The layer holding the tangent height: one chord of 2 sqrt(6378^2 - rt^2)
    # centred on the tangent point, and the vertical km.
    (92.0, 6.0, 7.0, 1.9906445165111657),
    # Above P the ray, back at 10 km 445.4 km from P, crosses once on its way
    # up: t = 222.694 + (sqrt(6391^2 - rt^2) + sqrt(6392^2 - rt^2)) / 2.
    (92.0, 20.0, 21.0, 5.8444977066838995),
]


@pytest.mark.parametrize("zenith, z1, z2, angle", HAND)
def test_layer_locations_worked_out_by_hand(zenith, z1, z2, angle):
    got = am.layer_angles([zenith], [[z1, z2]])
    assert got.shape == (1, 1)
    assert got[0, 0] == pytest.approx(angle, abs=1e-9)
    # The same layer inside the whole grid: nothing depends on its neighbours.
    full = am.layer_angles([zenith])
    assert full[0, int(z1)] == pytest.approx(angle, abs=1e-9)


def test_hand_lengths_of_the_twice_crossed_layers():
    # The figures quoted above, so that a slip in them shows.
    assert RT - R == pytest.approx(6.112867, abs=1e-6)
    assert [round(chord(z, z + 1), 4) for z in (7, 8, 9)] == [48.7788, 36.7622, 30.7784]


def brute_force_angles(zenith, scattering_km, bounds, step=0.002):
    """Central angles of the layers' centroids by walking the path in small
    steps: the vertical part, then the solar ray to 3000 km from P."""
    z = math.radians(zenith)
    ps = R + scattering_km
    t = np.arange(0, 3000.0, step) + step / 2
    px, py = t * math.sin(z), ps + t * math.cos(z)
    h = np.arange(0, scattering_km, step) + step / 2
    x = np.concatenate((px, np.zeros_like(h)))
    y = np.concatenate((py, R + h))
    alt = np.hypot(x, y) - R
    out = []
    for z1, z2 in bounds:
        inside = (alt >= z1) & (alt < z2)
        out.append(math.degrees(math.atan2(x[inside].sum(), y[inside].sum()))
                   if inside.any() else np.nan)
    return np.array(out)


@pytest.mark.parametrize("zenith, scattering_km", [
    (30.0, 10.0), (88.0, 10.0), (90.0, 4.5), (91.3, 10.0), (92.7, 12.0), (86.0, 0.0)])
def test_layer_angles_agree_with_walking_the_path(zenith, scattering_km):
    bounds = ALTITUDE_BOUNDS_KM[:45]
    got = am.layer_angles([zenith], bounds, scattering_km)[0]
    want = brute_force_angles(zenith, scattering_km, bounds)
    np.testing.assert_allclose(got, want, atol=2e-4)


def test_shadow_and_missing_angles_have_no_location():
    # P at 10 km leaves the Earth's shadow once the Sun is above
    # 180 - asin(R / PS) = 93.208 degrees.
    edge = 180 - math.degrees(math.asin(R / PS))
    angles = am.layer_angles([edge - 0.01, edge + 0.01, 95.0, np.nan])
    assert np.isfinite(angles[0]).all()
    assert np.isnan(angles[1:]).all()


def test_layer_below_the_ground_is_not_crossed():
    angles = am.layer_angles([88.0], [[-1.0, 0.0], [0.0, 1.0], [20.0, 21.0]])
    assert np.isnan(angles[0, 0]) and angles[0, 1] == 0.0 and angles[0, 2] > 0


def great_circle_deg(lat1, lon1, lat2, lon2):
    p1, p2 = np.radians(lat1), np.radians(lat2)
    dl = np.radians(np.asarray(lon2) - lon1)
    a = np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(dl / 2) ** 2
    return np.degrees(2 * np.arcsin(np.sqrt(a)))


# (station latitude, longitude, solar azimuth, expected (latitude, longitude)
# of a point 3.283731 degrees away: the 90-degree, 20-21 km layer).
A = 3.283731384221513
PLACES = [
    # Toward the north along the meridian.
    (50.0, 4.0, 0.0, (50.0 + A, 4.0)),
    # Toward the west along the equator.
    (0.0, 10.0, 270.0, (0.0, 10.0 - A)),
    # Near the pole toward it: over the pole onto the opposite meridian.
    (89.0, 30.0, 0.0, (180.0 - 89.0 - A, -150.0)),
    # Near the date line toward the east: the longitude wraps.
    (0.0, 179.0, 90.0, (0.0, 179.0 + A - 360.0)),
    # Across the date line westward from the other side.
    (0.0, -179.0, 270.0, (0.0, -179.0 - A + 360.0)),
]


@pytest.mark.parametrize("lat, lon, azimuth, want", PLACES)
def test_layer_locations_on_the_sphere(lat, lon, azimuth, want):
    got_lat, got_lon = am.layer_locations(lat, lon, [90.0], [azimuth], [[20.0, 21.0]])
    assert (got_lat[0, 0], got_lon[0, 0]) == pytest.approx(want, abs=1e-9)
    assert -180.0 <= got_lon[0, 0] < 180.0


def test_locations_lie_at_their_angle_along_the_azimuth():
    rng = np.random.default_rng(3)
    zenith, azimuth = rng.uniform(40, 93, 300), rng.uniform(0, 360, 300)
    lat, lon = am.layer_locations(-34.9, 138.6, zenith, azimuth)
    angles = am.layer_angles(zenith)
    np.testing.assert_allclose(great_circle_deg(-34.9, 138.6, lat, lon), angles, atol=1e-9)
    # The initial bearing from the station is the solar azimuth.
    far = angles[:, -1] > 0.01
    p, q = np.radians(-34.9), np.radians(lat[far, -1])
    dl = np.radians(lon[far, -1] - 138.6)
    bearing = np.degrees(np.arctan2(np.sin(dl) * np.cos(q),
                                    np.cos(p) * np.sin(q) - np.sin(p) * np.cos(q) * np.cos(dl)))
    np.testing.assert_allclose((bearing - azimuth[far] + 180) % 360 - 180, 0, atol=1e-7)


def destination(lat, lon, azimuth, angle):
    """The point at central angle ``angle`` along the great circle leaving
    (lat, lon) at ``azimuth`` (degrees), by the spherical direct formula."""
    p, t, d = np.radians(lat), np.radians(azimuth), np.radians(angle)
    q = np.arcsin(np.sin(p) * np.cos(d) + np.cos(p) * np.sin(d) * np.cos(t))
    dl = np.arctan2(np.sin(t) * np.sin(d) * np.cos(p), np.cos(d) - np.sin(p) * np.sin(q))
    return np.degrees(q), (lon + np.degrees(dl) + 180.0) % 360.0 - 180.0


def test_locations_per_measurement_station_lie_at_their_angle_from_each_station():
    zenith, azimuth = np.array([88.0, 91.0]), np.array([100.0, 260.0])
    lat, lon = am.layer_locations([10.0, -20.0], [170.0, -170.0], zenith, azimuth)
    angles = am.layer_angles(zenith)
    d_lat, d_lon = destination(np.array([10.0, -20.0])[:, None],
                               np.array([170.0, -170.0])[:, None], azimuth[:, None], angles)
    np.testing.assert_allclose(lat, d_lat, atol=1e-12)
    np.testing.assert_allclose(lon, d_lon, atol=1e-12)


def test_blocks_give_the_same_as_one_measurement_at_a_time():
    rng = np.random.default_rng(5)
    n = 2 * am._BLOCK + 17
    zenith, azimuth = rng.uniform(80, 94, n), rng.uniform(0, 360, n)
    weights = rng.uniform(0.1, 1.0, (n, 60))
    whole = am.air_mass(45.0, 7.0, zenith, azimuth, weights)
    for i in (0, am._BLOCK - 1, am._BLOCK, n - 1):
        one = am.air_mass(45.0, 7.0, zenith[i:i + 1], azimuth[i:i + 1], weights[i:i + 1])
        for a, b in zip(whole, one):
            np.testing.assert_allclose(a[i], b[0], atol=1e-12)


def one_measurement(weights, zenith=90.0, azimuth=0.0, **kw):
    return am.air_mass(0.0, 0.0, [zenith], [azimuth], np.asarray(weights, float)[None], **kw)


def test_centre_of_one_and_of_two_layers():
    angles = am.layer_angles([90.0])[0]
    w = np.zeros(60)
    w[25] = 1.0
    got = one_measurement(w)
    # Toward the north from (0, 0): the latitude is the central angle.
    assert got.latitude[0] == pytest.approx(angles[25], abs=1e-9)
    assert got.longitude[0] == pytest.approx(0.0, abs=1e-9)
    # Two equal weights: the sum of two unit vectors points halfway between.
    w[35] = 1.0
    got = one_measurement(w)
    assert got.latitude[0] == pytest.approx((angles[25] + angles[35]) / 2, abs=1e-9)
    # Twice the weight on one: the centroid of the vectors, projected,
    # lies at atan2(sum w sin t, sum w cos t).
    w[35] = 2.0
    t = np.radians(angles[[25, 35]])
    want = math.degrees(math.atan2(np.sin(t) @ [1, 2], np.cos(t) @ [1, 2]))
    assert one_measurement(w).latitude[0] == pytest.approx(want, abs=1e-9)


def test_weight_factors_multiply_like_their_product():
    rng = np.random.default_rng(8)
    zenith, azimuth = rng.uniform(85, 92, 40), rng.uniform(0, 360, 40)
    kernel, density = rng.uniform(0, 1.5, (40, 60)), rng.uniform(1e8, 1e9, (40, 60))
    thickness = np.diff(ALTITUDE_BOUNDS_KM, axis=1)[:, 0] * 1e5
    a = am.air_mass(60.0, 25.0, zenith, azimuth, (kernel, density, thickness))
    b = am.air_mass(60.0, 25.0, zenith, azimuth, kernel * density * thickness)
    for x, y in zip(a, b):
        np.testing.assert_allclose(x, y, rtol=0, atol=1e-10)


def test_area_runs_from_ten_to_ninety_percent_of_the_weight():
    angles = am.layer_angles([90.0])[0]
    # Weights 1 on layers 20..39 (20 of them): the cumulative weight from
    # the ground passes 10 % (2) at layer 21 and 90 % (18) at layer 37.
    w = np.zeros(60)
    w[20:40] = 1.0
    got = one_measurement(w, azimuth=0.0, width_km=50.0)
    lat_b, lon_b = got.latitude_bounds[0], got.longitude_bounds[0]
    half = math.degrees(25.0 / R)
    # Toward the north from (0, 0): near left is south-west, then south-east,
    # north-east, north-west (counter-clockwise seen from above).
    near, far = angles[21], angles[37]
    np.testing.assert_allclose(lon_b, [-half, half, half, -half], atol=1e-3)
    assert lon_b[0] < 0 < lon_b[1] and lat_b[1] < lat_b[2]
    # Each corner 25 km to the side of its point on the path.
    for corner, along in zip(range(4), [near, near, far, far]):
        d = great_circle_deg(along, 0.0, lat_b[corner], lon_b[corner])
        assert d == pytest.approx(half, abs=1e-9)
    # The path point of a corner: the great circle through the corner at
    # right angles to the path crosses it at the end's angle.
    np.testing.assert_allclose(np.degrees(np.arctan2(np.tan(np.radians(lat_b)),
                                                     np.cos(np.radians(lon_b)))),
                               [near, near, far, far], atol=1e-9)


def test_area_without_weight_and_with_missing_values():
    w = np.zeros(60)
    got = one_measurement(w)
    assert np.isnan(got.latitude).all() and np.isnan(got.latitude_bounds).all()
    assert np.isfinite(got.layer_latitude).all()
    # A missing value takes no part; the rest still places the measurement.
    w[20:40] = 1.0
    clean = one_measurement(w)
    w[5] = np.nan
    holed = one_measurement(w)
    np.testing.assert_allclose(holed.latitude, clean.latitude, atol=1e-12)
    np.testing.assert_allclose(holed.latitude_bounds, clean.latitude_bounds, atol=1e-12)
    # In the Earth's shadow nothing is placed.
    shadow = one_measurement(np.ones(60), zenith=95.0)
    assert all(np.isnan(v).all() for v in shadow)


@pytest.mark.parametrize("kwargs, message", [
    (dict(scattering_km=-1.0), "scattering altitude"),
    (dict(scattering_km=np.nan), "scattering altitude"),
    (dict(width_km=0.0), "width of the sounded area"),
    (dict(bounds_km=[[0.0, 1.0], [0.5, 2.0]]), "layer bounds"),
    (dict(bounds_km=np.arange(60.0)), "layer bounds"),
])
def test_bad_settings_are_refused(kwargs, message):
    with pytest.raises(ValueError, match=message):
        am.air_mass(0.0, 0.0, [90.0], [0.0], np.ones((1, 60)), **kwargs)


def test_weights_of_the_wrong_shape_are_refused():
    with pytest.raises(ValueError, match="do not fit 2 measurements of 60 layers"):
        am.air_mass(0.0, 0.0, [90.0, 91.0], [0.0, 0.0], np.ones((3, 60)))


def write_areas(path, lat_b, lon_b):
    """A HARP product of areas alone."""
    with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.Conventions = "HARP-1.0"
        nc.createDimension("time", len(lat_b))
        nc.createDimension("independent_4", 4)
        v = nc.createVariable("datetime", "f8", ("time",))
        v.units = "days since 2000-01-01"
        v[:] = np.arange(len(lat_b), dtype=float)
        for name, values, units in (("latitude_bounds", lat_b, "degree_north"),
                                    ("longitude_bounds", lon_b, "degree_east")):
            v = nc.createVariable(name, "f8", ("time", "independent_4"))
            v.units = units
            v[:] = values


def test_harp_finds_the_centre_inside_the_area_and_the_station_outside(tmp_path):
    # Sunrise at 88 degrees toward the east-north-east, at a station near the
    # date line, so that the area crosses it.
    w = np.zeros((1, 60))
    w[0, 15:45] = 1.0
    got = am.air_mass(-10.0, 178.5, [88.0], [70.0], w)
    assert got.longitude_bounds.min() < -170 and got.longitude_bounds.max() > 170
    product = tmp_path / "areas.nc"
    write_areas(product, got.latitude_bounds, got.longitude_bounds)
    centre = f"area_covers_point({got.latitude[0]:.6f}, {got.longitude[0]:.6f})"
    kept = harp("harpconvert", "-a", centre, product, tmp_path / "kept.nc")
    assert "empty" not in kept
    assert netCDF4.Dataset(tmp_path / "kept.nc").dimensions["time"].size == 1
    done = subprocess.run(
        ["harpconvert", "-a", "area_covers_point(-10.0, 178.5)", str(product),
         str(tmp_path / "none.nc")], capture_output=True, text=True)
    assert "product is empty" in done.stderr + done.stdout


@pytest.mark.parametrize("low, high, scattering_km", [
    (0.0, 60.0, 10.0), (85.0, 90.0, 10.0), (90.0, 93.5, 10.0), (89.0, 95.0, 3.0),
    (88.0, 92.0, 0.0)])
def test_the_measurements_without_a_location_are_those_in_the_shadow(low, high, scattering_km):
    # Across the tangent crossings below the scattering point and the edge
    # of the Earth's shadow too: the figure's shadow test and the layers agree.
    zenith = np.random.default_rng(11).uniform(low, high, 3000)
    zenith[::97] = np.nan
    lat, lon = am.layer_locations(0.0, 0.0, zenith, np.zeros_like(zenith),
                                  scattering_km=scattering_km)
    dark = am.in_shadow(zenith, scattering_km) | np.isnan(zenith)
    np.testing.assert_array_equal(np.isnan(lat).all(axis=1), dark)
    np.testing.assert_array_equal(np.isnan(lon), np.isnan(lat))
    assert np.isfinite(lat[~dark]).all()


def test_centres_alone_and_layers_alone_are_those_of_the_whole_air_mass():
    rng = np.random.default_rng(6)
    n = 2 * am._BLOCK + 5
    zenith, azimuth = rng.uniform(85, 96, n), rng.uniform(0, 360, n)
    weights = rng.uniform(0.1, 1.0, (n, 60))
    whole = am.air_mass(45.0, 7.0, zenith, azimuth, weights)
    alone = am.air_mass(45.0, 7.0, zenith, azimuth, weights, layers=False)
    assert alone.layer_latitude is None and alone.layer_longitude is None
    for a, b in zip(whole[2:], alone[2:]):
        np.testing.assert_array_equal(a, b)
    layers = am.air_mass(45.0, 7.0, zenith, azimuth)
    assert all(v is None for v in layers[2:])
    for a, b in zip(whole[:2], layers[:2]):
        np.testing.assert_array_equal(a, b)
    assert np.isnan(whole.latitude).any() and np.isfinite(whole.latitude).any()


# Half the Earth's circumference is 20015.1 km.
@pytest.mark.parametrize("what, flag, dest, keyword, refused, taken", [
    ("scattering altitude", "--scattering-altitude", "scattering_altitude", "scattering_km",
     ["-1", "nan", "x", "20016"], ["0", "12.5"]),
    ("width of the sounded area", "--air-mass-width", "air_mass_width", "width_km",
     ["0", "-3", "inf", "20016"], ["0.5", "80"]),
])
def test_the_options_take_the_km_the_model_takes(what, flag, dest, keyword, refused, taken):
    parser = argparse.ArgumentParser(exit_on_error=False)
    am.add_options(parser)
    for text in refused:
        with pytest.raises(argparse.ArgumentError, match=f"{text!r} is not a number of km"):
            parser.parse_args([flag, text])
        with pytest.raises(ValueError, match=what):
            am.air_mass(0.0, 0.0, [90.0], [0.0], np.ones((1, 60)), **{keyword: text})
    for text in taken:
        assert getattr(parser.parse_args([flag, text]), dest) == float(text)
        am.air_mass(0.0, 0.0, [90.0], [0.0], np.ones((1, 60)), **{keyword: float(text)})


def test_blocks_of_any_size_give_the_layers_of_the_whole():
    rng = np.random.default_rng(12)
    zenith, azimuth = rng.uniform(85, 96, 700), rng.uniform(0, 360, 700)
    lat, lon = am.layer_locations(10.0, 20.0, zenith, azimuth)
    sounding = am.Sounding(10.0, 20.0, zenith, azimuth)
    for a, b in [(0, 1), (1, 300), (300, 301), (301, 700)]:
        np.testing.assert_array_equal(sounding.stored("latitude", a, b)[0], lat[a:b])
        block, lo, hi = sounding.stored("longitude", a, b, np.empty((b - a, 60)), -9.0)
        np.testing.assert_array_equal(np.where(np.isnan(lon[a:b]), -9.0, lon[a:b]), block)
        given = lon[a:b][np.isfinite(lon[a:b])]
        if len(given):
            assert (lo, hi) == (given.min(), given.max())
        else:
            assert np.isnan(lo) and np.isnan(hi)
