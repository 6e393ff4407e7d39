"""Where the air a twilight zenith-sky measurement sounds lies.

The sunlight a zenith-sky instrument receives at twilight crossed the
stratosphere almost horizontally and was scattered into the zenith a few km
up, so the NO2 it sounds lies hundreds of km away toward the Sun.  The
model (docs/air-mass.md) is single scattering on a sphere: the light comes
straight from the Sun to the scattering point P above the station (at the
scattering altitude above sea level, a property of the atmosphere), then
down, so the path lies in the plane of the vertical and the Sun's azimuth,
P + t (sin sza, cos sza) at distance t from P.  A layer lies below the
centroid of the path inside it (with the Sun below the horizon at P the ray
descends to its tangent height and climbs again; below P the vertical part
counts), and has none (NaN) if the path does not cross it or P is in the
Earth's shadow.  A measurement lies at the centroid of its layers weighted
by kernel times a-priori partial column; its sounded area is the strip
toward the Sun from 10 % to 90 % of the cumulative weight.

    >>> lat, lon = layer_locations(50.8, 4.36, [88.0, 91.5], [250.0, 251.0])
    >>> lat.shape
    (2, 60)
"""

import argparse
import math
from typing import NamedTuple

import numpy as np

from .layout import ALTITUDE_BOUNDS_KM

EARTH_RADIUS_KM = 6371.0
# An assumption: the effective height of the scattering of the grazing beam
# in the dense troposphere, in the visible near 90 degrees.
SCATTERING_KM = 10.0
WIDTH_KM = 50.0
# The cumulative weight, from the ground up, at the near and far end of the area.
AREA_FRACTIONS = (0.1, 0.9)
# Whether 0 km is refused, for each parameter of the model (in km, below
# half the Earth's circumference).
_ABOVE_ZERO = {"scattering altitude": False, "width of the sounded area": True}
# Measurements per block: a block's temporaries stay in the processor's cache.
_BLOCK = 1024
_DEGREES = 180.0 / np.pi


def _bounds(what):
    return (f"{'above' if _ABOVE_ZERO[what] else 'at or above'} 0 and below half the Earth's "
            "circumference")


def _km(value, what):
    """``value`` as km, or ValueError if it is not a valid ``what``.

        >>> _km("0", "width of the sounded area")      # doctest: +ELLIPSIS
        Traceback (most recent call last):
        ValueError: width of the sounded area must be a number of km above 0 and below ...
    """
    try:
        km = float(value)
    except (TypeError, ValueError):
        km = math.nan
    if not (math.isfinite(km) and (km > 0 if _ABOVE_ZERO[what] else km >= 0)
            and km < math.pi * EARTH_RADIUS_KM):
        raise ValueError(f"{what} must be a number of km {_bounds(what)}, not {value!r}")
    return km


def add_options(parser, area=True):
    """Add --scattering-altitude and, with ``area``, --air-mass-width.

        >>> p = argparse.ArgumentParser()
        >>> add_options(p)
        >>> p.parse_args(["--air-mass-width", "80"]).air_mass_width
        80.0
    """
    def km(what):
        def parse(text):
            try:
                return _km(text, what)
            except ValueError:
                raise argparse.ArgumentTypeError(
                    f"{text!r} is not a number of km {_bounds(what)}") from None
        return parse

    parser.add_argument("--scattering-altitude", type=km("scattering altitude"),
                        default=SCATTERING_KM, metavar="KM",
                        help="altitude above sea level of the single scattering into the "
                             "zenith that places the sounded air (default: "
                             f"{SCATTERING_KM:g} km, an assumption)")
    if area:
        parser.add_argument("--air-mass-width", type=km("width of the sounded area"),
                            default=WIDTH_KM, metavar="KM",
                            help=f"width of the sounded area (default: {WIDTH_KM:g} km)")


class AirMass(NamedTuple):
    """Where a series of measurements sounds the air (degrees): the layers
    (n, layers), the centres (n,) and the corners of the sounded area (n, 4),
    counter-clockwise seen from above as HARP takes a polygon; None if not
    asked for."""
    layer_latitude: np.ndarray
    layer_longitude: np.ndarray
    latitude: np.ndarray
    longitude: np.ndarray
    latitude_bounds: np.ndarray
    longitude_bounds: np.ndarray


def in_shadow(solar_zenith, scattering_km=SCATTERING_KM):
    """Whether the scattering point at this solar zenith angle (degrees)
    lies in the Earth's shadow (not for NaN): the ray from the Sun descends
    toward it and passes the centre at or below the surface.

    >>> in_shadow([90.0, 93.0, 93.5]).tolist()
    [False, False, True]
    """
    z = np.radians(np.asarray(solar_zenith, dtype=np.float64))
    scatter = EARTH_RADIUS_KM + _km(scattering_km, "scattering altitude")
    return (np.cos(z) < 0) & (scatter * np.sin(z) <= EARTH_RADIUS_KM)


def _frame(latitude, longitude, azimuth):
    """Earth-fixed unit vectors, three arrays each: the station's e, d along
    the surface toward the azimuth, and left = e x d."""
    phi, lam, alpha = (np.radians(np.asarray(v, dtype=np.float64))
                       for v in (latitude, longitude, azimuth))
    sp, cp, sl, cl = np.sin(phi), np.cos(phi), np.sin(lam), np.cos(lam)
    sa, ca = np.sin(alpha), np.cos(alpha)
    e = (cp * cl, cp * sl, sp)
    north, east = (-sp * cl, -sp * sl, cp), (-sl, cl, 0.0)
    d = tuple(ca * n + sa * k for n, k in zip(north, east))
    left = (e[1] * d[2] - e[2] * d[1], e[2] * d[0] - e[0] * d[2], e[0] * d[1] - e[1] * d[0])
    return e, d, left


def _latitude(vz):
    """Latitude (degrees) of a unit vector's z component, in vz."""
    np.clip(vz, -1.0, 1.0, out=vz)          # rounding must not leave arcsin's domain
    return np.multiply(np.arcsin(vz, out=vz), _DEGREES, out=vz)


def _longitude(vx, vy):
    """Longitude (degrees in [-180, 180)) of a vector's x and y components
    at any positive scale, in vy."""
    out = np.multiply(np.arctan2(vy, vx, out=vy), _DEGREES, out=vy)
    out[out >= 180.0] -= 360.0
    return out


def _towards(frame, cos, sin, parts=(0, 1, 2)):
    """The components ``parts`` of cos t e + sin t d."""
    out = [cos * frame[0][k] for k in parts]
    for v, k in zip(out, parts):
        v += sin * frame[1][k]
    return out


def _station(value, n, name):
    value = np.asarray(value, dtype=np.float64)
    if value.ndim == 0:
        return value
    if value.shape != (n,):
        raise ValueError(f"station {name} must be one value or one per measurement "
                         f"({n}), not shape {value.shape}")
    return value


class Sounding:
    """The layers' locations of a series of measurements, formed a block of
    rows at a time (it holds (n,) arrays only): cos t e + sin t d from the
    central angle t the light path gives, the station's unit vector e and
    the direction d toward the Sun.  A block's arithmetic runs layer by
    layer, (layers, rows), so that each operation's inner loop is long.

        >>> s = Sounding(50.8, 4.36, [88.0, 91.5], [250.0, 251.0])
        >>> s.stored("longitude", 0, 2)[0].shape
        (2, 60)
    """

    def __init__(self, station_latitude, station_longitude, solar_zenith, solar_azimuth,
                 bounds_km=ALTITUDE_BOUNDS_KM, scattering_km=SCATTERING_KM):
        self.zenith = np.atleast_1d(np.asarray(solar_zenith, dtype=np.float64))
        self.azimuth = np.atleast_1d(np.asarray(solar_azimuth, dtype=np.float64))
        if self.zenith.ndim != 1 or self.zenith.shape != self.azimuth.shape:
            raise ValueError(f"solar zenith angles {self.zenith.shape} and azimuths "
                             f"{self.azimuth.shape} must be series of the same length")
        bounds = np.asarray(bounds_km, dtype=np.float64)
        if bounds.ndim != 2 or bounds.shape[1] != 2 or len(bounds) == 0:
            raise ValueError(f"layer bounds must be a (layers, 2) array of km, not shape "
                             f"{bounds.shape}")
        bottom, top = bounds[:, 0], bounds[:, 1]
        if not np.isfinite(bounds).all() or (top <= bottom).any() or (bottom[1:] < top[:-1]).any():
            raise ValueError("layer bounds must be finite km, each layer thicker than zero and "
                             "above the one before it")
        s = _km(scattering_km, "scattering altitude")
        self.n, self.layers, self.scatter = len(self.zenith), len(bounds), EARTH_RADIUS_KM + s
        self.station = (_station(station_latitude, self.n, "latitude"),
                        _station(station_longitude, self.n, "longitude"))
        # On the path the radius squared is t^2 + 2 b t + (R+s)^2, b = (R+s) cos(sza),
        # so a boundary at radius r is crossed where t = -b -+ sqrt(b^2 + k),
        # k = r^2 - (R+s)^2.  Layers [0, low) reach below P.
        self.low = low = int(np.searchsorted(bottom, s, side="left"))
        lo, hi = np.maximum(bottom[:low], 0.0), np.minimum(top[:low], s)
        self.vertical_length = np.maximum(hi - lo, 0.0)[:, None]
        # Twice the vertical part's moment about the centre.
        self.vertical = self.vertical_length * (2 * EARTH_RADIUS_KM + lo + hi)[:, None]
        # The boundaries' k, the layers' bottoms first; adjacent layers share one.
        shared = bool((bottom[1:] == top[:-1]).all())
        edges = np.concatenate((bottom[:1], top) if shared else (bottom, top))
        self.first_top = 1 if shared else self.layers
        self.edges = ((EARTH_RADIUS_KM + edges) ** 2 - self.scatter ** 2)[:, None]
        # Without a location; left out of the arithmetic, since transcendental
        # functions of NaN take many times longer.
        self.dark = ~np.isfinite(self.zenith) | in_shadow(self.zenith, s)
        self._last = None

    def _path_xy(self, zenith):
        """(x, y) (layers, m) toward the Sun and up at the station: twice the
        sum, over the parts of the path inside each layer, of length times
        midpoint (from the Earth's centre), which points to the layer's
        centroid; x is NaN where the path does not cross a layer."""
        z = np.radians(zenith)
        c, sn = np.cos(z), np.sin(z)
        ps, low = self.scatter, self.low
        b = ps * c
        x, y = np.empty((self.layers, len(z))), np.empty((self.layers, len(z)))
        # Above P the ray crosses each layer once, outward, from t = d1 - b
        # to t = d2 - b, so twice its midpoint is d1 + d2 - 2b.  (Below P a
        # boundary beneath the ray's tangent point is not crossed: no root.)
        d = b * b + self.edges
        np.sqrt(np.maximum(d, 0.0, out=d), out=d)
        t = self.first_top
        both = d[low:self.layers] + d[t + low:t + self.layers]
        np.multiply(both, c, out=y[low:])
        y[low:] += 2 * ps * sn * sn
        both -= 2 * b
        np.multiply(both, sn, out=x[low:])
        if low:
            # Below P, with the Sun below the horizon there, the ray descends
            # in through a layer's top and out through its bottom, then climbs
            # back through it; and the vertical part from P down.
            def crossings(d):
                return np.maximum(d - b, 0.0), np.maximum(-b - d, 0.0)
            (out_bottom, in_bottom), (out_top, in_top) = map(crossings, (d[:low], d[t:t + low]))
            length = (out_top - out_bottom) + (in_bottom - in_top)
            moment = (out_top ** 2 - out_bottom ** 2) + (in_bottom ** 2 - in_top ** 2)
            y[:low] = 2 * ps * length + c * moment + self.vertical
            x[:low] = np.where(length + self.vertical_length > 0, sn * moment, np.nan)
        return x, y

    def directions(self, a, b):
        """The rows (from a) of rows a to b that have a location, the (cos,
        sin) (layers, rows) of their layers' central angles and their frame.  The last block
        is kept: its latitudes and longitudes are asked for one after the other."""
        if self._last is not None and self._last[0] == (a, b):
            return self._last[1]
        lit = np.flatnonzero(~self.dark[a:b])
        rows = slice(a, b) if len(lit) == b - a else a + lit
        x, y = self._path_xy(self.zenith[rows])
        r = np.square(x)
        r += np.square(y)
        np.sqrt(r, out=r)
        frame = _frame(*(v if v.ndim == 0 else v[rows] for v in self.station),
                       self.azimuth[rows])
        out = (lit, np.divide(y, r, out=y), np.divide(x, r, out=x), frame)
        self._last = ((a, b), out)
        return out

    def stored(self, part, a, b, out=None, fill=np.nan):
        """Rows a to b of the layers' "latitude" or "longitude" (degrees,
        longitudes in [-180, 180)) into ``out`` when given, ``fill`` where a
        layer has no location, and the smallest and largest location (NaN if
        none): a block as a file stores it.

            >>> s = Sounding(0.0, 0.0, [90.0, 95.0], [0.0, 0.0], [[20.0, 21.0]])
            >>> values, lo, hi = s.stored("latitude", 0, 2, fill=-9.0)
            >>> values.round(4).tolist(), round(float(lo), 4)
            ([[3.2837], [-9.0]], 3.2837)
        """
        lit, cos, sin, frame = self.directions(a, b)
        if part == "latitude":
            values = _latitude(*_towards(frame, cos, sin, [2]))
        else:
            values = _longitude(*_towards(frame, cos, sin, [0, 1]))
        lo = np.fmin.reduce(values, axis=None, initial=np.inf)
        hi = np.fmax.reduce(values, axis=None, initial=-np.inf)
        if not np.isnan(fill):
            values[np.isnan(values)] = fill
        out = np.empty((b - a, self.layers)) if out is None else out
        if len(lit) == b - a:
            out[...] = values.T
        else:
            out[...] = fill
            out[lit] = values.T
        return (out, lo, hi) if lo <= hi else (out, np.nan, np.nan)


def _centres(cos, sin, w, frame, width_km):
    """The centres (m,) and area corners (m, 4), latitudes and longitudes, of
    a block's measurements that have a location, from their layers' weights
    w (overwritten), NaN without a positive total weight; a layer without a
    location or a weight takes no part."""
    cos_sum = np.einsum("ij,ij->i", w, cos)
    sin_sum = np.einsum("ij,ij->i", w, sin)
    total = w.sum(axis=1)
    bad = np.flatnonzero(~np.isfinite(cos_sum + sin_sum + total))
    if len(bad):
        keep = np.isfinite(w[bad]) & np.isfinite(cos[bad])
        w[bad] = np.where(keep, w[bad], 0.0)
        cos_sum[bad] = np.einsum("ij,ij->i", w[bad], np.where(keep, cos[bad], 0.0))
        sin_sum[bad] = np.einsum("ij,ij->i", w[bad], np.where(keep, sin[bad], 0.0))
        total[bad] = w[bad].sum(axis=1)
    cumulative = np.cumsum(w, axis=1, out=w)
    rows = np.arange(len(w))
    ends = []
    for f in AREA_FRACTIONS:
        i = np.argmax(cumulative >= f * total[:, None], axis=1)
        ends.append(np.arctan2(sin[rows, i], cos[rows, i]))
    none = ~(total > 0)
    for v in [cos_sum, sin_sum] + ends:
        v[none] = np.nan
    norm = np.hypot(cos_sum, sin_sum)
    vx, vy, vz = (v / norm for v in _towards(frame, cos_sum, sin_sum))
    # The strip from the near to the far end, width_km wide: near left, near
    # right, far right, far left of the way toward the azimuth.
    half = 0.5 * width_km / EARTH_RADIUS_KM
    t = np.stack([np.fmin(*ends)] * 2 + [np.fmax(*ends)] * 2)
    side = np.array([1.0, -1.0, -1.0, 1.0])[:, None] * np.sin(half)
    corners = _towards(frame, np.cos(t) * np.cos(half), np.sin(t) * np.cos(half))
    for v, k in zip(corners, frame[2]):
        v += side * k
    return _latitude(vz), _longitude(vx, vy), _latitude(corners[2]).T, _longitude(*corners[:2]).T


def air_mass(station_latitude, station_longitude, solar_zenith, solar_azimuth, weights=None,
             bounds_km=ALTITUDE_BOUNDS_KM, scattering_km=SCATTERING_KM, width_km=WIDTH_KM,
             layers=True):
    """Where each measurement sounds the air, as an AirMass in degrees: its
    layers' locations with ``layers``, its centre and area given ``weights``.
    The station is one place or one per measurement.  ``weights`` is the
    weight of each layer (n, layers) or a tuple of factors (each broadcast
    to it: kernels, a-priori number densities, thicknesses) multiplied a
    block at a time, so that no product of full size is made.

        >>> thickness = np.diff(ALTITUDE_BOUNDS_KM, axis=1)[:, 0]
        >>> am = air_mass(50.8, 4.36, [91.0], [250.0], (np.ones((1, 60)), thickness))
        >>> am.layer_latitude.shape, am.latitude_bounds.shape
        ((1, 60), (1, 4))
        >>> air_mass(50.8, 4.36, [91.0], [250.0], np.ones((1, 60)), layers=False).layer_latitude
    """
    sounding = Sounding(station_latitude, station_longitude, solar_zenith, solar_azimuth,
                        bounds_km, scattering_km)
    n, size = sounding.n, sounding.layers
    layer = (np.empty((n, size)), np.empty((n, size))) if layers else (None, None)
    centre = (None,) * 4
    if weights is not None:
        width = _km(width_km, "width of the sounded area")
        factors = []
        for f in weights if isinstance(weights, (tuple, list)) else [weights]:
            f = np.asarray(f, dtype=np.float64)
            try:
                factors.append(np.broadcast_to(f, (n, size)))
            except ValueError:
                raise ValueError(f"weights of shape {f.shape} do not fit {n} measurements of "
                                 f"{size} layers") from None
        centre = (np.full(n, np.nan), np.full(n, np.nan), np.full((n, 4), np.nan),
                  np.full((n, 4), np.nan))
    for a in range(0, n, _BLOCK):
        b = min(a + _BLOCK, n)
        if layers:
            sounding.stored("latitude", a, b, layer[0][a:b])
            sounding.stored("longitude", a, b, layer[1][a:b])
        if weights is not None:
            lit, cos, sin, frame = sounding.directions(a, b)
            rows = slice(a, b) if len(lit) == b - a else a + lit
            w = factors[0][rows].copy()
            for f in factors[1:]:
                w *= f[rows]
            by_row = (np.ascontiguousarray(v.T) for v in (cos, sin))
            for whole, part in zip(centre, _centres(*by_row, w, frame, width)):
                whole[rows] = part
    return AirMass(*layer, *centre)


def layer_locations(station_latitude, station_longitude, solar_zenith, solar_azimuth,
                    bounds_km=ALTITUDE_BOUNDS_KM, scattering_km=SCATTERING_KM):
    """Latitude and longitude (degrees, (n, layers), NaN without a location)
    of every layer of every measurement.

        >>> lat, lon = layer_locations(50.8, 4.36, [90.0], [270.0], [[20.0, 21.0]])
        >>> round(float(lat[0, 0]), 4), round(float(lon[0, 0]), 4)
        (50.6848, -0.827)
    """
    return air_mass(station_latitude, station_longitude, solar_zenith, solar_azimuth,
                    bounds_km=bounds_km, scattering_km=scattering_km)[:2]


def layer_angles(solar_zenith, bounds_km=ALTITUDE_BOUNDS_KM, scattering_km=SCATTERING_KM):
    """The central angle (degrees) from the station toward the Sun's azimuth
    of every layer's location (n, layers), NaN where a layer has none: in
    radians times the Earth's radius, the distance along the ground.

        >>> layer_angles([90.0], [[20.0, 21.0]]).round(4)
        array([[3.2837]])
    """
    zenith = np.atleast_1d(np.asarray(solar_zenith, dtype=np.float64))
    sounding = Sounding(0.0, 0.0, zenith, np.zeros_like(zenith), bounds_km, scattering_km)
    out = np.full((sounding.n, sounding.layers), np.nan)
    for a in range(0, sounding.n, _BLOCK):
        lit, cos, sin, _ = sounding.directions(a, min(a + _BLOCK, sounding.n))
        out[a + lit] = (np.arctan2(sin, cos) * _DEGREES).T
    return out
