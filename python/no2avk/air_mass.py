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
  scattering altitude straight above the station, and then straight down
  to the station.  The station's vertical and the horizontal toward the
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

A layer's central angle from the station depends on the solar zenith
angle alone: a Sounding tabulates it once over the angles of the series and
forms the layers' locations for any block of measurements when asked, so
that an export writes them a block at a time without arrays of their size;
air_mass() gathers them whole for whoever wants them.

    >>> lat, lon = layer_locations(50.8, 4.36, [88.0, 91.5], [250.0, 251.0])
    >>> lat.shape
    (2, 60)
"""

from typing import NamedTuple

import numpy as np

from .layout import ALTITUDE_BOUNDS_KM

EARTH_RADIUS_KM = 6371.0
SCATTERING_KM = 10.0
WIDTH_KM = 50.0
# The cumulative weight, from the ground up, at the near and far end of the area.
AREA_FRACTIONS = (0.1, 0.9)

# Measurements per block: a block's temporaries stay in the processor's cache.
_BLOCK = 1024
_DEGREES = 180.0 / np.pi


class AirMass(NamedTuple):
    """Where a series of measurements sounds the air (degrees).

    ``layer_latitude``/``layer_longitude`` (n, layers) locate the layers,
    ``latitude``/``longitude`` (n,) the measurements as a whole, and
    ``latitude_bounds``/``longitude_bounds`` (n, 4) are the corners of the
    sounded area, counter-clockwise seen from above as HARP takes a polygon."""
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
    s = float(scattering_km)
    if not (np.isfinite(s) and s >= 0):
        raise ValueError(f"scattering altitude must be a finite number of km at or above the "
                         f"ground, not {scattering_km!r}")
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
    return _Grid(scatter, low, k(bottom[:low]), k(top[:low]),
                 length * (2 * EARTH_RADIUS_KM + lo + hi), length,
                 k(edges), take_bottom, take_top)


def in_shadow(solar_zenith, scattering_km=SCATTERING_KM):
    """Whether the scattering point of a measurement at this solar zenith
    angle (degrees) lies in the Earth's shadow: the measurement then has no
    location.  NaN angles are not in the shadow.

    >>> in_shadow([90.0, 93.0, 93.5]).tolist()
    [False, False, True]
    """
    z = np.radians(np.asarray(solar_zenith, dtype=np.float64))
    return _in_shadow(np.cos(z), np.sin(z), EARTH_RADIUS_KM + scattering_km)


def _in_shadow(cos_z, sin_z, scatter):
    """The ray from the Sun to P meets the sphere: it descends toward P and
    its closest approach to the centre is at or below the surface."""
    return (cos_z < 0) & (scatter * sin_z <= EARTH_RADIUS_KM)


class _Work(NamedTuple):
    """Buffers of one block, reused from block to block: fresh temporaries
    of this size would cost more than the arithmetic on them."""
    d: np.ndarray             # (block, edges)
    x: np.ndarray             # (block, layers) each
    y: np.ndarray

    @classmethod
    def of(cls, grid, rows):
        layers = _layers(grid)
        return cls(np.empty((rows, len(grid.edges))), np.empty((rows, layers)),
                   np.empty((rows, layers)))

    def rows(self, m):
        return _Work(*(v[:m] for v in self))


def _layers(grid):
    return grid.low + len(grid.edges[grid.top])


def _path_xy(zenith, grid, work):
    """(x, y) (m, layers) along the horizontal toward the Sun and the
    vertical at the station, into work.x and work.y: twice the sum, over
    the parts of the path inside each layer, of length times midpoint (from
    the Earth's centre), which points to the layer's centroid.  NaN where a
    layer has no location."""
    z = np.radians(zenith)
    c, sn = np.cos(z)[:, None], np.sin(z)[:, None]
    ps = grid.scatter
    b = ps * c
    x, y, d = work.x, work.y, work.d
    # Layers above P: the ray leaves P and crosses each once, outward, from
    # t = d1 - b to t = d2 - b, so twice its midpoint is d1 + d2 - 2b.
    np.add(b * b, grid.edges, out=d)
    np.sqrt(d, out=d)
    up = slice(grid.low, None)
    xs, ys = x[:, up], y[:, up]
    np.add(d[:, grid.bottom], d[:, grid.top], out=xs)
    np.multiply(xs, c, out=ys)
    ys += 2 * ps * sn * sn
    xs -= 2 * b
    xs *= sn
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
        low = slice(0, grid.low)
        np.multiply(sn, moment, out=x[:, low])
        y[:, low] = 2 * ps * length + c * moment + grid.vertical
        crossed = length + grid.vertical_length > 0
        x[:, low] = np.where(crossed, x[:, low], np.nan)
    shadow = _in_shadow(c[:, 0], sn[:, 0], ps)
    x[shadow] = np.nan
    return x, y


def layer_angles(solar_zenith, bounds_km=ALTITUDE_BOUNDS_KM, scattering_km=SCATTERING_KM):
    """The central angle (degrees) from the station, toward the Sun's
    azimuth, of the location of every layer (n, layers), NaN where a layer
    has none: in radians times the Earth's radius, the distance along the
    ground.

        >>> layer_angles([90.0], [[20.0, 21.0]]).round(4)
        array([[3.2837]])
    """
    zenith = np.atleast_1d(np.asarray(solar_zenith, dtype=np.float64))
    grid = _grid(bounds_km, scattering_km)
    out = np.empty((len(zenith), _layers(grid)))
    work = _Work.of(grid, min(_BLOCK, len(zenith)))
    for a in range(0, len(zenith), _BLOCK):
        part = zenith[a:a + _BLOCK]
        x, y = _path_xy(part, grid, work.rows(len(part)))
        np.arctan2(x, y, out=out[a:a + _BLOCK])
    out *= _DEGREES
    return out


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


def _to_degrees(vx, vy, vz, lat, lon):
    """Latitude and longitude (degrees, longitudes in [-180, 180)) of the
    unit vector v into ``lat`` and ``lon``; vx, vy may share any positive
    scale.  Overwrites vy and vz."""
    np.minimum(vz, 1.0, out=vz)           # rounding must not leave arcsin's domain
    np.maximum(vz, -1.0, out=vz)
    np.arcsin(vz, out=vz)
    np.multiply(vz, _DEGREES, out=lat)
    np.arctan2(vy, vx, out=vy)
    np.multiply(vy, _DEGREES, out=lon)
    lon[lon >= 180.0] -= 360.0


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
    shape = arrays[0].shape
    frame = _frame(*(v.reshape(-1) for v in arrays[:3]))
    t = np.radians(arrays[3].reshape(-1))
    lat, lon = np.empty(t.shape), np.empty(t.shape)
    v = [np.cos(t) * e + np.sin(t) * d for e, d in zip(frame.e, frame.d)]
    _to_degrees(*v, lat, lon)
    return lat.reshape(shape), lon.reshape(shape)


def _series(solar_zenith, solar_azimuth):
    zenith = np.atleast_1d(np.asarray(solar_zenith, dtype=np.float64))
    azimuth = np.atleast_1d(np.asarray(solar_azimuth, dtype=np.float64))
    if zenith.ndim != 1 or zenith.shape != azimuth.shape:
        raise ValueError(f"solar zenith angles {zenith.shape} and azimuths {azimuth.shape} "
                         "must be series of the same length")
    return zenith, azimuth


def _station(value, n, name):
    value = np.asarray(value, dtype=np.float64)
    if value.ndim == 0:
        return value
    if value.shape != (n,):
        raise ValueError(f"station {name} must be one value or one per measurement "
                         f"({n}), not shape {value.shape}")
    return value[:, None]


# The table of layer angles: bands of solar zenith angle (degrees, from
# each start to the next) and the step of the table's intervals in each,
# finer toward the horizon, where the angles change fastest and the path
# crosses the layers below the scattering point.  An interval whose
# quadratic misses the exact angles by more than _TABLE_ERROR (radians, a
# few hundredths of a millimetre on the ground) is computed exactly for every
# measurement in it instead.
_TABLE_BANDS = np.array([0.0, 60.0, 85.0, 90.0])
_TABLE_STEPS = np.array([0.03, 0.01, 0.003, 0.001])
_TABLE_ERROR = 5.0e-12
# Key of a band's intervals: band * _TABLE_KEY + the interval's number.
_TABLE_KEY = 1 << 32


def _exact_angles(zenith, grid):
    """Central angles (radians, (m, layers)) of the layers, NaN without a
    location: the function the table stands for."""
    out = np.empty((len(zenith), _layers(grid)))
    work = _Work.of(grid, min(_BLOCK, max(1, len(zenith))))
    for a in range(0, len(zenith), _BLOCK):
        part = zenith[a:a + _BLOCK]
        x, y = _path_xy(part, grid, work.rows(len(part)))
        np.arctan2(x, y, out=out[a:a + _BLOCK])
    return out


class _Table(NamedTuple):
    """A layer's central angle depends on the solar zenith angle alone: the
    angles of the table's intervals the series falls in, as the quadratic
    c0 + f (c1 + f c2) of the fraction f of the interval, and each
    measurement's row and fraction.  The measurements in the Earth's shadow
    or without a zenith angle take the last row, of zeros, and are ``dark``:
    they have no location, set once the arithmetic is done (transcendental
    functions of NaN take many times longer)."""
    c0: np.ndarray            # (intervals + 1, layers)
    c1: np.ndarray
    c2: np.ndarray
    row: np.ndarray           # (n,) the measurement's interval
    fraction: np.ndarray      # (n, 1)
    exact: np.ndarray         # (n,) measurements computed exactly
    dark: np.ndarray          # (n,)


def _table(zenith, grid):
    z = np.radians(zenith)
    dark = ~np.isfinite(zenith) | _in_shadow(np.cos(z), np.sin(z), grid.scatter)
    lit = np.where(dark, 0.0, zenith)
    band = np.clip(np.searchsorted(_TABLE_BANDS, lit, side="right") - 1, 0,
                   len(_TABLE_BANDS) - 1)
    step, start = _TABLE_STEPS[band], _TABLE_BANDS[band]
    position = (lit - start) / step
    number = np.floor(position)
    key = band * _TABLE_KEY + number.astype(np.int64)
    cells, row = np.unique(key[~dark], return_inverse=True)
    cell_band = cells // _TABLE_KEY
    cell_step = _TABLE_STEPS[cell_band]
    cell_start = _TABLE_BANDS[cell_band] + (cells % _TABLE_KEY) * cell_step
    # Nodes at the ends, the middle and a quarter of every interval.
    nodes = cell_start[:, None] + np.array([0.0, 0.5, 1.0, 0.25]) * cell_step[:, None]
    y = _exact_angles(nodes.reshape(-1), grid).reshape(len(cells), 4, _layers(grid))
    y0, ym, y1, yq = y[:, 0], y[:, 1], y[:, 2], y[:, 3]
    c1 = 4 * ym - 3 * y0 - y1
    c2 = 2 * (y0 + y1 - 2 * ym)
    miss = np.abs(y0 + 0.25 * (c1 + 0.25 * c2) - yq)
    # A layer without a location at every node (not crossed) has none in
    # between; one with a location at some only is computed exactly.
    none = np.isnan(y).all(axis=1)
    rough = ~((miss <= _TABLE_ERROR) | none).all(axis=1)
    rows = np.full(len(zenith), len(cells))
    rows[~dark] = row.reshape(-1)
    exact = np.zeros(len(zenith), dtype=bool)
    exact[~dark] = rough[row.reshape(-1)]
    blank = np.zeros((1, y.shape[2]))
    return _Table(*(np.concatenate((c, blank)) for c in (y0, c1, c2)), rows,
                  (position - number)[:, None], exact, dark)


class Sounding:
    """The layers' locations of a series of measurements, formed for any
    block of rows when asked: a layer's central angle from the table of
    the solar zenith angle, its place on the sphere from the station's
    unit vector s and the direction d toward the Sun's azimuth,
    cos t s + sin t d.  Holds (n,) arrays only.

        >>> s = Sounding(50.8, 4.36, [88.0, 91.5], [250.0, 251.0])
        >>> s.latitude(0, 2).shape
        (2, 60)
    """

    def __init__(self, station_latitude, station_longitude, solar_zenith, solar_azimuth,
                 bounds_km=ALTITUDE_BOUNDS_KM, scattering_km=SCATTERING_KM):
        self.zenith, self.azimuth = _series(solar_zenith, solar_azimuth)
        self.grid = _grid(bounds_km, scattering_km)
        self.n, self.layers = len(self.zenith), _layers(self.grid)
        self.station_latitude = _station(station_latitude, self.n, "latitude")
        self.station_longitude = _station(station_longitude, self.n, "longitude")
        self.table = _table(self.zenith, self.grid)
        self._last = None
        self._work = None

    def frame(self, a, b):
        def rows(v):
            return v if v.ndim == 0 else v[a:b]
        return _frame(rows(self.station_latitude), rows(self.station_longitude),
                      self.azimuth[a:b, None])

    def _buffers(self, m):
        """Five (m, layers) buffers, reused from block to block: fresh
        temporaries of a block's size would cost more than the arithmetic."""
        if self._work is None or len(self._work[0]) < m:
            self._work = [np.empty((m, self.layers)) for _ in range(5)]
        return [w[:m] for w in self._work]

    def angles(self, rows, out=None, spare=None):
        """Central angles (radians) of the layers of ``rows`` (a slice or
        indices of measurements)."""
        t = self.table
        row, f, exact = t.row[rows], t.fraction[rows], t.exact[rows]
        out = np.empty((len(row), self.layers)) if out is None else out
        spare = np.empty_like(out) if spare is None else spare
        np.take(t.c2, row, axis=0, out=out)
        out *= f
        out += np.take(t.c1, row, axis=0, out=spare)
        out *= f
        out += np.take(t.c0, row, axis=0, out=spare)
        exact = np.flatnonzero(exact)
        if len(exact):
            out[exact] = _exact_angles(self.zenith[rows][exact], self.grid)
        return out

    def directions(self, a, b):
        """The rows (from a) of the measurements of rows a to b that have a
        location, the (cos, sin) of their layers' central angles and their
        frame.  The last block is kept: the latitudes and longitudes of a
        block are asked for one after the other.  The arrays are the
        Sounding's, overwritten by the next block."""
        if self._last is not None and self._last[0] == (a, b):
            return self._last[1]
        lit = np.flatnonzero(~self.table.dark[a:b])
        m = len(lit)
        cos, sin, spare, _, _ = self._buffers(m)
        rows = slice(a, b) if m == b - a else a + lit
        self.angles(rows, out=sin, spare=spare)
        np.cos(sin, out=cos)
        np.sin(sin, out=sin)
        frame = _frame(*(v if v.ndim == 0 else v[rows] for v in
                         (self.station_latitude, self.station_longitude)),
                       self.azimuth[rows, None])
        out = (lit, cos, sin, frame)
        self._last = ((a, b), out)
        return out

    def _vector(self, a, b, k, out):
        _, cos, sin, frame = self.directions(a, b)
        spare = self._buffers(len(cos))[2]
        np.multiply(cos, frame.e[k], out=out)
        out += np.multiply(sin, frame.d[k], out=spare)
        return out

    def _lit_latitude(self, a, b, out):
        vz = self._vector(a, b, 2, out)
        # |vz| <= 1 but for rounding, which must not leave arcsin's domain.
        if not np.nanmax(np.abs(vz, out=self._buffers(len(vz))[2]), initial=0.0) <= 1.0:
            np.clip(vz, -1.0, 1.0, out=vz)
        np.arcsin(vz, out=vz)
        vz *= _DEGREES
        return vz

    def _lit_longitude(self, a, b, out):
        work = self._buffers(len(out))
        vx = self._vector(a, b, 0, work[3])
        vy = self._vector(a, b, 1, work[4])
        np.arctan2(vy, vx, out=out)
        out *= _DEGREES
        if np.nanmax(out, initial=-np.inf) >= 180.0:
            out[out >= 180.0] -= 360.0
        return out

    def stored(self, part, a, b, out, fill):
        """Rows a to b of the layers' "latitude" or "longitude" into
        ``out``, ``fill`` where a layer has no location, with the smallest
        and largest location (NaN if none): a block as a file stores it."""
        lit = self.directions(a, b)[0]
        form = self._lit_latitude if part == "latitude" else self._lit_longitude
        whole = len(lit) == b - a
        values = form(a, b, out if whole else self._buffers(len(lit))[3 if part == "latitude"
                                                                        else 2])
        lo = values.min(initial=np.inf)
        hi = values.max(initial=-np.inf)
        if np.isnan(lo):
            lo, hi = np.fmin.reduce(values, axis=None), np.fmax.reduce(values, axis=None)
            values[np.isnan(values)] = fill
        if not whole:
            out[...] = fill
            out[lit] = values
        if not lo <= hi:
            lo = hi = np.nan
        return out, lo, hi

    def latitude(self, a, b, out=None):
        """Latitudes (degrees, (b - a, layers), NaN without a location) of
        the layers of rows a to b, into ``out`` when given.

            >>> Sounding(0.0, 0.0, [90.0], [0.0], [[20.0, 21.0]]).latitude(0, 1).round(4)
            array([[3.2837]])
        """
        out = np.empty((b - a, self.layers)) if out is None else out
        return self.stored("latitude", a, b, out, np.nan)[0]

    def longitude(self, a, b, out=None):
        """Longitudes (degrees in [-180, 180)) of the layers of rows a to b,
        into ``out`` when given."""
        out = np.empty((b - a, self.layers)) if out is None else out
        return self.stored("longitude", a, b, out, np.nan)[0]


def layer_locations(station_latitude, station_longitude, solar_zenith, solar_azimuth,
                    bounds_km=ALTITUDE_BOUNDS_KM, scattering_km=SCATTERING_KM):
    """Latitude and longitude (degrees, (n, layers), NaN without a location)
    of every layer of every measurement; the station one place or one per
    measurement.

        >>> lat, lon = layer_locations(50.8, 4.36, [90.0], [270.0], [[20.0, 21.0]])
        >>> round(float(lat[0, 0]), 4), round(float(lon[0, 0]), 4)
        (50.6848, -0.827)
    """
    s = Sounding(station_latitude, station_longitude, solar_zenith, solar_azimuth,
                 bounds_km, scattering_km)
    lat, lon = np.empty((s.n, s.layers)), np.empty((s.n, s.layers))
    for a in range(0, s.n, _BLOCK):
        b = min(a + _BLOCK, s.n)
        s.latitude(a, b, out=lat[a:b])
        s.longitude(a, b, out=lon[a:b])
    return lat, lon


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


def _block_weights(factors, rows, out):
    np.copyto(out, factors[0][rows])
    for f in factors[1:]:
        out *= f[rows]
    return out


def _centre_and_ends(cos, sin, w):
    """Per measurement of a block: the direction of the centre (the sums of
    w cos t and w sin t over its layers) and the central angles (radians) of
    the layers where the cumulative weight passes each of AREA_FRACTIONS.
    Layers without a location or a weight take no part; a measurement
    without a positive total weight gets NaN."""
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
    return cos_sum, sin_sum, ends


def _width(width_km):
    width = float(width_km)
    if not (np.isfinite(width) and 0 < width < np.pi * EARTH_RADIUS_KM):
        raise ValueError(f"width of the sounded area must be a positive number of km below "
                         f"half the Earth's circumference, not {width_km!r}")
    return width


def centres(sounding, weights, width_km=WIDTH_KM):
    """The centre (latitude, longitude, (n,)) and the corners of the sounded
    area (latitude_bounds, longitude_bounds, (n, 4)) of every measurement of
    a Sounding, in degrees, formed a block at a time: no array of the
    layers' size is made.  ``weights`` as for air_mass.

        >>> s = Sounding(50.8, 4.36, [91.0], [250.0])
        >>> lat, lon, lat_b, lon_b = centres(s, np.ones((1, 60)))
        >>> lat_b.shape
        (1, 4)
    """
    width = _width(width_km)
    n, layers = sounding.n, sounding.layers
    factors = _weight_factors(weights, n, layers)
    cos_c, sin_c, near, far = (np.empty(n) for _ in range(4))
    w = np.empty((min(_BLOCK, n), layers))
    for a in range(0, n, _BLOCK):
        b = min(a + _BLOCK, n)
        lit, cos, sin, _ = sounding.directions(a, b)
        block_w = _block_weights(factors, slice(a, b), w[:b - a])
        if len(lit) < b - a:
            block_w = block_w[lit]
            near[a:b] = far[a:b] = cos_c[a:b] = sin_c[a:b] = np.nan
        rows = slice(a, b) if len(lit) == b - a else a + lit
        cos_c[rows], sin_c[rows], (near[rows], far[rows]) = _centre_and_ends(cos, sin, block_w)
    # One point or four corners per measurement from here on, in blocks too.
    centre_lat, centre_lon = np.empty((n, 1)), np.empty((n, 1))
    lat_b, lon_b = np.empty((n, 4)), np.empty((n, 4))
    for a in range(0, n, _BLOCK * 64):
        b = min(a + _BLOCK * 64, n)
        frame = sounding.frame(a, b)
        c, s = cos_c[a:b, None], sin_c[a:b, None]
        norm = np.hypot(c, s)
        v = [(c * e + s * d) / norm for e, d in zip(frame.e, frame.d)]
        _to_degrees(*v, centre_lat[a:b], centre_lon[a:b])
        _strip(frame, np.fmin(near[a:b], far[a:b]), np.fmax(near[a:b], far[a:b]), width,
               lat_b[a:b], lon_b[a:b])
    return centre_lat[:, 0], centre_lon[:, 0], lat_b, lon_b


def air_mass(station_latitude, station_longitude, solar_zenith, solar_azimuth, weights,
             bounds_km=ALTITUDE_BOUNDS_KM, scattering_km=SCATTERING_KM, width_km=WIDTH_KM):
    """Where each measurement sounds the air: its layers' locations, its
    centre and the sounded area (AirMass, degrees).

    ``weights`` is the weight of each layer (n, layers), or a tuple of
    factors whose product it is, each (n, layers) or broadcast to it (the
    kernels, the a-priori number densities, the layer thicknesses):
    they are multiplied one block at a time, so that no product of full
    size is made.  Layers without a location or a weight take no part; a
    measurement without a positive total weight has no centre and no area
    (NaN).  An export that needs only some of this takes it from a
    Sounding and centres(), without the full-size layer arrays.

        >>> thickness = np.diff(ALTITUDE_BOUNDS_KM, axis=1)[:, 0]
        >>> am = air_mass(50.8, 4.36, [91.0], [250.0], (np.ones((1, 60)), thickness))
        >>> am.latitude_bounds.shape
        (1, 4)
    """
    _width(width_km)
    sounding = Sounding(station_latitude, station_longitude, solar_zenith, solar_azimuth,
                        bounds_km, scattering_km)
    _weight_factors(weights, sounding.n, sounding.layers)
    lat, lon = np.empty((sounding.n, sounding.layers)), np.empty((sounding.n, sounding.layers))
    for a in range(0, sounding.n, _BLOCK):
        b = min(a + _BLOCK, sounding.n)
        sounding.latitude(a, b, out=lat[a:b])
        sounding.longitude(a, b, out=lon[a:b])
    return AirMass(lat, lon, *centres(sounding, weights, width_km))


def _strip(frame, near, far, width_km, lat, lon):
    """Corners (n, 4) of the strip along the great circle from ``near`` to
    ``far`` (radians), ``width_km`` wide, into ``lat`` and ``lon``: near
    left, near right, far right and far left of the way toward the azimuth,
    counter-clockwise seen from above."""
    half = 0.5 * width_km / EARTH_RADIUS_KM
    t = np.stack([near, near, far, far], axis=1)
    side = np.array([1.0, -1.0, -1.0, 1.0]) * np.sin(half)
    ct, st = np.cos(t) * np.cos(half), np.sin(t) * np.cos(half)
    v = [ct * e + st * d + side * k for e, d, k in zip(frame.e, frame.d, frame.left)]
    _to_degrees(*v, lat, lon)
