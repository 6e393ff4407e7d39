"""Where the air a twilight zenith-sky measurement sounds lies.

At twilight a zenith-sky instrument does not look at the air above it.  The
sunlight it receives was scattered into the zenith a few km up, after
crossing the stratosphere almost horizontally from the direction of the
Sun: the NO2 layer it sounds lies a few hundred km from the station, toward
the rising or setting Sun.  This module places every layer of the kernels'
grid, and each measurement as a whole, along that light path.

The model is single scattering on a sphere:

- The Earth is a sphere of radius 6371 km; the Sun is at infinity, in the
  direction of its astronomical zenith angle and azimuth at the station
  (the same direction holds for a point a few km above it).
- Sunlight travels straight from the Sun to the scattering point P, at the
  scattering altitude above sea level (a property of the atmosphere, the
  same whatever the station's altitude) straight above the station, and
  then straight down to the station.  The station's vertical and the horizontal toward the
  Sun's azimuth span a plane that holds the whole path, so the path of a
  measurement is a line in that plane: the point at distance t from P
  toward the Sun is P + t (sin sza, cos sza) (toward the Sun, up).
- A layer's location is the point on the sphere below the length-weighted
  centroid of the parts of the path inside the layer.  With the Sun below
  the horizon at P the solar ray first descends to its tangent height and
  climbs again, so it crosses the layers between that height and P twice;
  below P the vertical part counts.  A layer the path does not cross has no
  location (NaN), nor has any layer of a measurement whose P lies in the
  Earth's shadow (the ray from the Sun to P meets the sphere).
- A measurement as a whole lies at the centroid of its layers' locations
  weighted by kernel times a-priori partial column, projected on the
  sphere.  The sounded area is the strip along the great circle from the
  station toward the Sun's azimuth, between the locations of the layers at
  which the cumulative weight from the ground up passes 10 % and 90 %, 50 km
  wide by default.

The scattering altitude is an assumption, 10 km by default: at twilight
most of the light scattered into the zenith comes from the dense air of the
troposphere, where the Sun's grazing beam still arrives undimmed enough, and
about 10 km stands for the effective height of that scattering in the
visible at solar zenith angles near 90 degrees.  It rises with the zenith
angle and toward shorter wavelengths; the user may change it.

A Sounding forms the layers of any block of measurements when asked, so
that an export writes them a block at a time without arrays of their size;
air_mass() runs it over the whole series for whoever wants the whole.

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
SCATTERING_KM = 10.0
WIDTH_KM = 50.0
# The cumulative weight, from the ground up, at the near and far end of the area.
AREA_FRACTIONS = (0.1, 0.9)
# The model's parameters in km: the lowest value of each and whether that
# value itself is refused; both stay below half the Earth's circumference.
_PARAMETERS = {"scattering altitude": (0.0, False), "width of the sounded area": (0.0, True)}

# Measurements per block: a block's temporaries stay in the processor's cache.
_BLOCK = 1024
_DEGREES = 180.0 / np.pi


def _bounds(what):
    lowest, strict = _PARAMETERS[what]
    return (f"{'above' if strict else 'at or above'} {lowest:g} and below half the Earth's "
            "circumference")


def _km(value, what):
    """``value`` as km, or ValueError if it is not a valid ``what``.

        >>> _km("0", "width of the sounded area")      # doctest: +ELLIPSIS
        Traceback (most recent call last):
        ValueError: width of the sounded area must be a number of km above 0 and below ...
    """
    lowest, strict = _PARAMETERS[what]
    try:
        km = float(value)
    except (TypeError, ValueError):
        km = math.nan
    if not (math.isfinite(km) and (km > lowest if strict else km >= lowest)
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
    """Where a series of measurements sounds the air (degrees).

    ``layer_latitude``/``layer_longitude`` (n, layers) locate the layers,
    ``latitude``/``longitude`` (n,) the measurements as a whole, and
    ``latitude_bounds``/``longitude_bounds`` (n, 4) are the corners of the
    sounded area, counter-clockwise seen from above as HARP takes a polygon.
    A part not asked for is None."""
    layer_latitude: np.ndarray
    layer_longitude: np.ndarray
    latitude: np.ndarray
    longitude: np.ndarray
    latitude_bounds: np.ndarray
    longitude_bounds: np.ndarray


class _Grid(NamedTuple):
    """The layers seen from the scattering point, for the path's algebra.

    On the path the radius squared is t^2 + 2 b t + (R+s)^2 with
    b = (R+s) cos(sza), so a boundary at radius r is crossed where
    t = -b -+ sqrt(b^2 + r^2 - (R+s)^2)."""
    scatter: float            # R + s
    layers: int
    low: int                  # layers [0, low) reach below the scattering point
    low_bottom: np.ndarray    # r^2 - (R+s)^2 of their bottoms and tops
    low_top: np.ndarray
    vertical: np.ndarray      # twice the vertical part's moment about the centre
    vertical_length: np.ndarray
    edges: np.ndarray         # r^2 - (R+s)^2 of the boundaries of the layers above
    bottom: object            # index (slice or array) of each such layer's bottom in edges
    top: object


def _grid(bounds_km, scattering_km):
    bounds = np.asarray(bounds_km, dtype=np.float64)
    if bounds.ndim != 2 or bounds.shape[1] != 2 or len(bounds) == 0:
        raise ValueError(f"layer bounds must be a (layers, 2) array of km, not shape "
                         f"{bounds.shape}")
    bottom, top = bounds[:, 0], bounds[:, 1]
    if not np.isfinite(bounds).all() or (top <= bottom).any() or (bottom[1:] < top[:-1]).any():
        raise ValueError("layer bounds must be finite km, each layer thicker than zero and "
                         "above the one before it")
    s = _km(scattering_km, "scattering altitude")
    scatter = EARTH_RADIUS_KM + s

    def k(z):
        return (EARTH_RADIUS_KM + z) ** 2 - scatter ** 2

    low = int(np.searchsorted(bottom, s, side="left"))
    lo, hi = np.maximum(bottom[:low], 0.0), np.minimum(top[:low], s)
    length = np.maximum(hi - lo, 0.0)
    upper_bottom, upper_top = bottom[low:], top[low:]
    if (upper_bottom[1:] == upper_top[:-1]).all():
        edges = np.concatenate((upper_bottom[:1], upper_top))
        take_bottom, take_top = slice(0, len(upper_top)), slice(1, len(upper_top) + 1)
    else:
        edges = np.concatenate((upper_bottom, upper_top))
        take_bottom = np.arange(len(upper_top))
        take_top = take_bottom + len(upper_top)
    return _Grid(scatter, len(bounds), low, k(bottom[:low]), k(top[:low]),
                 length * (2 * EARTH_RADIUS_KM + lo + hi), length,
                 k(edges), take_bottom, take_top)


def in_shadow(solar_zenith, scattering_km=SCATTERING_KM):
    """Whether the scattering point of a measurement at this solar zenith
    angle (degrees) lies in the Earth's shadow: the measurement then has no
    location.  NaN angles are not in the shadow.

    >>> in_shadow([90.0, 93.0, 93.5]).tolist()
    [False, False, True]
    """
    return _in_shadow(np.asarray(solar_zenith, dtype=np.float64),
                      EARTH_RADIUS_KM + _km(scattering_km, "scattering altitude"))


def _in_shadow(zenith, scatter):
    """The ray from the Sun to P meets the sphere: it descends toward P and
    its closest approach to the centre is at or below the surface."""
    z = np.radians(zenith)
    return (np.cos(z) < 0) & (scatter * np.sin(z) <= EARTH_RADIUS_KM)


def _path_xy(zenith, grid):
    """(x, y) (m, layers) along the horizontal toward the Sun and the
    vertical at the station: twice the sum, over the parts of the path
    inside each layer, of length times midpoint (from the Earth's centre),
    which points to the layer's centroid.  x is NaN where the path does not
    cross a layer; the measurements are out of the Earth's shadow."""
    z = np.radians(zenith)
    c, sn = np.cos(z)[:, None], np.sin(z)[:, None]
    ps = grid.scatter
    b = ps * c
    x, y = np.empty((len(z), grid.layers)), np.empty((len(z), grid.layers))
    # Layers above P: the ray leaves P and crosses each once, outward, from
    # t = d1 - b to t = d2 - b, so twice its midpoint is d1 + d2 - 2b.
    d = np.sqrt(b * b + grid.edges)
    both = d[:, grid.bottom] + d[:, grid.top]
    up_x, up_y = x[:, grid.low:], y[:, grid.low:]
    np.multiply(both, c, out=up_y)
    up_y += 2 * ps * sn * sn
    both -= 2 * b
    np.multiply(both, sn, out=up_x)
    if grid.low:
        # Layers below P: with the Sun below the horizon at P the ray
        # descends to its tangent point, inward through a layer and out
        # through its bottom, then climbs out through it again; and the
        # vertical part from P down to the station.
        def crossings(k):
            d = np.sqrt(np.maximum(b * b + k, 0.0))
            return np.maximum(d - b, 0.0), np.maximum(-b - d, 0.0)
        out_bottom, in_bottom = crossings(grid.low_bottom)
        out_top, in_top = crossings(grid.low_top)
        length = (out_top - out_bottom) + (in_bottom - in_top)
        moment = (out_top ** 2 - out_bottom ** 2) + (in_bottom ** 2 - in_top ** 2)
        y[:, :grid.low] = 2 * ps * length + c * moment + grid.vertical
        x[:, :grid.low] = np.where(length + grid.vertical_length > 0, sn * moment, np.nan)
    return x, y


class _Frame(NamedTuple):
    """The station's unit vector e, the unit vector d along the surface
    toward the azimuth and left = e x d, Earth-fixed, three arrays each."""
    e: tuple
    d: tuple
    left: tuple


def _frame(latitude, longitude, azimuth):
    phi, lam, alpha = (np.radians(np.asarray(v, dtype=np.float64))
                       for v in (latitude, longitude, azimuth))
    sp, cp, sl, cl = np.sin(phi), np.cos(phi), np.sin(lam), np.cos(lam)
    sa, ca = np.sin(alpha), np.cos(alpha)
    e = (cp * cl, cp * sl, sp)
    north, east = (-sp * cl, -sp * sl, cp), (-sl, cl, 0.0)
    d = tuple(ca * n + sa * k for n, k in zip(north, east))
    left = (e[1] * d[2] - e[2] * d[1], e[2] * d[0] - e[0] * d[2], e[0] * d[1] - e[1] * d[0])
    return _Frame(e, d, left)


def _latitude(vz, out=None):
    """Latitude (degrees) of a unit vector's z component; overwrites vz."""
    np.clip(vz, -1.0, 1.0, out=vz)          # rounding must not leave arcsin's domain
    return np.multiply(np.arcsin(vz, out=vz), _DEGREES, out=out)


def _longitude(vx, vy, out=None):
    """Longitude (degrees in [-180, 180)) of a vector's x and y components,
    which may share any positive scale; overwrites vy."""
    out = np.multiply(np.arctan2(vy, vx, out=vy), _DEGREES, out=out)
    out[out >= 180.0] -= 360.0
    return out


def _towards(frame, cos, sin, parts=(0, 1, 2)):
    """The components ``parts`` of cos t e + sin t d."""
    out = []
    for k in parts:
        v = cos * frame.e[k]
        v += sin * frame.d[k]
        out.append(v)
    return out


def destination(station_latitude, station_longitude, azimuth, angle):
    """Latitude and longitude (degrees) of the point at central angle
    ``angle`` (degrees) from the station along the great circle that leaves
    it at ``azimuth`` (degrees from north through east); the arrays
    broadcast against each other.

        >>> [round(float(v), 9) for v in destination(0.0, 179.5, 90.0, 1.0)]
        [0.0, -179.5]
    """
    arrays = np.broadcast_arrays(*(np.asarray(v, dtype=np.float64) for v in
                                   (station_latitude, station_longitude, azimuth, angle)))
    frame = _frame(*(v.reshape(-1) for v in arrays[:3]))
    t = np.radians(arrays[3].reshape(-1))
    vx, vy, vz = _towards(frame, np.cos(t), np.sin(t))
    shape = arrays[0].shape
    return _latitude(vz).reshape(shape), _longitude(vx, vy).reshape(shape)


def _station(value, n, name):
    value = np.asarray(value, dtype=np.float64)
    if value.ndim == 0:
        return value
    if value.shape != (n,):
        raise ValueError(f"station {name} must be one value or one per measurement "
                         f"({n}), not shape {value.shape}")
    return value[:, None]


class Sounding:
    """The layers' locations of a series of measurements, formed for any
    block of rows when asked: a layer's central angle t from the path of
    the light, its place on the sphere from the station's unit vector e and
    the direction d toward the Sun's azimuth, cos t e + sin t d.  Holds
    (n,) arrays only.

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
        self.grid = _grid(bounds_km, scattering_km)
        self.n, self.layers = len(self.zenith), self.grid.layers
        self.station = (_station(station_latitude, self.n, "latitude"),
                        _station(station_longitude, self.n, "longitude"))
        # Without a location; left out of the arithmetic, since transcendental
        # functions of NaN take many times longer.
        self.dark = ~np.isfinite(self.zenith) | _in_shadow(self.zenith, self.grid.scatter)
        self._last = None

    def directions(self, a, b):
        """The rows (from a) of the measurements of rows a to b that have a
        location, the (cos, sin) of their layers' central angles and their
        frame.  The last block is kept: its latitudes and longitudes are
        asked for one after the other."""
        if self._last is not None and self._last[0] == (a, b):
            return self._last[1]
        lit = np.flatnonzero(~self.dark[a:b])
        rows = slice(a, b) if len(lit) == b - a else a + lit
        x, y = _path_xy(self.zenith[rows], self.grid)
        r = np.square(x)
        r += np.square(y)
        np.sqrt(r, out=r)
        frame = _frame(*(v if v.ndim == 0 else v[rows] for v in self.station),
                       self.azimuth[rows, None])
        out = (lit, np.divide(y, r, out=y), np.divide(x, r, out=x), frame)
        self._last = ((a, b), out)
        return out

    def angles(self, a, b, out=None):
        """Central angles (degrees, (b - a, layers), NaN without a location)
        of the layers of rows a to b, into ``out`` when given: in radians
        times the Earth's radius, the distance along the ground."""
        lit, cos, sin, _ = self.directions(a, b)
        out = np.empty((b - a, self.layers)) if out is None else out
        out[...] = np.nan
        out[lit] = np.arctan2(sin, cos) * _DEGREES
        return out

    def stored(self, part, a, b, out=None, fill=np.nan):
        """Rows a to b of the layers' "latitude" or "longitude" (degrees,
        longitudes in [-180, 180)) into ``out`` when given, ``fill`` where a
        layer has no location, with the smallest and largest location (NaN
        if none): a block as a file stores it.

            >>> s = Sounding(0.0, 0.0, [90.0, 95.0], [0.0, 0.0], [[20.0, 21.0]])
            >>> values, lo, hi = s.stored("latitude", 0, 2, fill=-9.0)
            >>> values.round(4).tolist(), round(float(lo), 4)
            ([[3.2837], [-9.0]], 3.2837)
        """
        lit, cos, sin, frame = self.directions(a, b)
        out = np.empty((b - a, self.layers)) if out is None else out
        whole = len(lit) == b - a
        if part == "latitude":
            values = _latitude(*_towards(frame, cos, sin, [2]), out=out if whole else None)
        else:
            values = _longitude(*_towards(frame, cos, sin, [0, 1]), out=out if whole else None)
        lo = np.fmin.reduce(values, axis=None, initial=np.inf)
        hi = np.fmax.reduce(values, axis=None, initial=-np.inf)
        values[np.isnan(values)] = fill
        if not whole:
            out[...] = fill
            out[lit] = values
        return (out, lo, hi) if lo <= hi else (out, np.nan, np.nan)


def _blocks(n):
    return ((a, min(a + _BLOCK, n)) for a in range(0, n, _BLOCK))


def _weight_factors(weights, n, layers):
    """The weight factors as arrays, each checked to broadcast to (n, layers)."""
    factors = list(weights) if isinstance(weights, (tuple, list)) else [weights]
    out = []
    for f in factors:
        f = np.asarray(f, dtype=np.float64)
        try:
            np.broadcast_shapes(f.shape, (n, layers))
        except ValueError:
            raise ValueError(f"weights of shape {f.shape} do not fit {n} measurements of "
                             f"{layers} layers") from None
        out.append(f if f.ndim == 2 and f.shape[0] == n else np.broadcast_to(f, (n, layers)))
    return out


def _centres(cos, sin, w, frame, width_km):
    """The centre (latitude and longitude, (m,)) and the corners of the
    area ((m, 4) each) of the measurements of a block that have a
    location: the direction of the centre is the sum of w (cos t, sin t)
    over the layers, the area ends at the layers where the cumulative
    weight passes each of AREA_FRACTIONS.  Layers without a location or a
    weight take no part; a measurement without a positive total weight
    gets NaN.  Overwrites w."""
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
    c, s = cos_sum[:, None], sin_sum[:, None]
    norm = np.hypot(c, s)
    vx, vy, vz = (v / norm for v in _towards(frame, c, s))
    near, far = np.fmin(*ends), np.fmax(*ends)
    return (_latitude(vz)[:, 0], _longitude(vx, vy)[:, 0]) + _strip(frame, near, far, width_km)


def _strip(frame, near, far, width_km):
    """Corners (m, 4) of the strip along the great circle from ``near`` to
    ``far`` (radians), ``width_km`` wide, as latitudes and longitudes: near
    left, near right, far right and far left of the way toward the azimuth,
    counter-clockwise seen from above."""
    half = 0.5 * width_km / EARTH_RADIUS_KM
    t = np.stack([near, near, far, far], axis=1)
    side = np.array([1.0, -1.0, -1.0, 1.0]) * np.sin(half)
    ct, st = np.cos(t) * np.cos(half), np.sin(t) * np.cos(half)
    vx, vy, vz = _towards(frame, ct, st)
    for v, k in zip((vx, vy, vz), frame.left):
        v += side * k
    return _latitude(vz), _longitude(vx, vy)


def air_mass(station_latitude, station_longitude, solar_zenith, solar_azimuth, weights=None,
             bounds_km=ALTITUDE_BOUNDS_KM, scattering_km=SCATTERING_KM, width_km=WIDTH_KM,
             layers=True):
    """Where each measurement sounds the air, as an AirMass in degrees: its
    layers' locations with ``layers``, its centre and the sounded area given
    ``weights``; the parts not asked for are None.  The station is one
    place or one per measurement.  A Sounding forms one block of
    measurements at a time, so that without ``layers`` no array of the
    layers' size is made; an export that writes the layers a block at a
    time takes them from a Sounding itself.

    ``weights`` is the weight of each layer (n, layers), or a tuple of
    factors whose product it is, each (n, layers) or broadcast to it (the
    kernels, the a-priori number densities, the layer thicknesses):
    they are multiplied one block at a time, so that no product of full
    size is made.  Layers without a location or a weight take no part; a
    measurement without a positive total weight has no centre and no area
    (NaN).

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
        factors = _weight_factors(weights, n, size)
        centre = np.full(n, np.nan), np.full(n, np.nan), np.full((n, 4), np.nan), \
            np.full((n, 4), np.nan)
    for a, b in _blocks(n):
        if layers:
            sounding.stored("latitude", a, b, layer[0][a:b])
            sounding.stored("longitude", a, b, layer[1][a:b])
        if weights is not None:
            lit, cos, sin, frame = sounding.directions(a, b)
            rows = slice(a, b) if len(lit) == b - a else a + lit
            w = factors[0][rows].copy()
            for f in factors[1:]:
                w *= f[rows]
            for whole, part in zip(centre, _centres(cos, sin, w, frame, width)):
                whole[rows] = part
    return AirMass(*layer, *centre)


def layer_locations(station_latitude, station_longitude, solar_zenith, solar_azimuth,
                    bounds_km=ALTITUDE_BOUNDS_KM, scattering_km=SCATTERING_KM):
    """Latitude and longitude (degrees, (n, layers), NaN without a location)
    of every layer of every measurement; the station one place or one per
    measurement.

        >>> lat, lon = layer_locations(50.8, 4.36, [90.0], [270.0], [[20.0, 21.0]])
        >>> round(float(lat[0, 0]), 4), round(float(lon[0, 0]), 4)
        (50.6848, -0.827)
    """
    return air_mass(station_latitude, station_longitude, solar_zenith, solar_azimuth,
                    bounds_km=bounds_km, scattering_km=scattering_km)[:2]


def layer_angles(solar_zenith, bounds_km=ALTITUDE_BOUNDS_KM, scattering_km=SCATTERING_KM):
    """The central angle (degrees) from the station, toward the Sun's
    azimuth, of the location of every layer (n, layers), NaN where a layer
    has none: in radians times the Earth's radius, the distance along the
    ground.

        >>> layer_angles([90.0], [[20.0, 21.0]]).round(4)
        array([[3.2837]])
    """
    zenith = np.atleast_1d(np.asarray(solar_zenith, dtype=np.float64))
    sounding = Sounding(0.0, 0.0, zenith, np.zeros_like(zenith), bounds_km, scattering_km)
    out = np.empty((sounding.n, sounding.layers))
    for a, b in _blocks(sounding.n):
        sounding.angles(a, b, out=out[a:b])
    return out
