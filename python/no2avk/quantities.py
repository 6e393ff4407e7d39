"""Each quantity a station's files carry, defined once: its name, units and
dimensions in the HARP product and in the GEOMS file, its description, and
how it is formed from the results, the pairing with the columns and the
metadata.  Both exports are built from this table alone (harp.py and
geoms.py), so that they cannot drift apart.

Values are formed NaN where missing; each format stores its own fill
(GEOMS -900000 and a blank text, HARP NaN and -1 for an enumeration).  A
GEOMS file carries every quantity it names; the HARP product those whose
``needs`` its inputs meet.

    >>> [(q.harp.name, q.geoms.name) for q in QUANTITIES if q.harp and q.geoms][:2]
    [('datetime', 'DATETIME'), ('datetime_start', 'DATETIME.START')]
"""

import dataclasses
import functools
from typing import Callable, NamedTuple

import numpy as np

from . import atmosphere, times
from .columns import CLOUD_CONDITIONS
from .layout import ALTITUDE_BOUNDS_KM, ALTITUDE_KM, LAYER_CM, LAYERS, NUMBER_DENSITY
from .variable import Blocks

PETA = 1.0e15
GAS = "NO2.COLUMN.STRATOSPHERIC_SCATTER.SOLAR.ZENITH"
# HARP's names of the cloud conditions of the columns, in their order.
CLOUD_TYPES = ("clear_sky", "thin_clouds", "thick_clouds", "broken_clouds")


class InFile(NamedTuple):
    """A quantity as one file format carries it; ``form`` where the format's
    unit or type wants a form of its own."""
    name: str
    units: str | None
    dims: tuple
    form: Callable = None      # Inputs -> values
    attrs: dict = None


class Quantity(NamedTuple):
    description: str           # str.format'ted with the inputs as x
    form: Callable             # Inputs -> values (an array, a number, a text or Blocks)
    harp: InFile = None
    geoms: InFile = None
    notes: str = ""            # GEOMS' VAR_NOTES, formatted as the description
    needs: tuple = ()          # of Inputs.has, for the HARP product to carry it


@dataclasses.dataclass(frozen=True)
class Inputs:
    """What the files are formed from: the dataset of read_results, the
    results ``rows`` in the file's order, their pairing.Series (None without
    columns), the station's metadata (or None) and the air mass: (scattering
    altitude, width of the area) in km, the width None where no area is formed."""
    ds: object
    rows: np.ndarray
    series: object = None
    meta: dict = None
    air_mass: tuple = None

    def has(self, need):
        """Whether the inputs give what a HARP variable needs: "columns",
        "metadata", "air mass", "station" (no air mass: the measurement's
        place is the station's), "mixing ratio" (a run in mixing ratios), or
        the name of an optional column.

        >>> Inputs(None, np.arange(2)).has("station")
        True
        """
        given = {"columns": self.series is not None, "metadata": self.meta is not None,
                 "air mass": self.air_mass is not None, "station": self.air_mass is None}
        if need == "mixing ratio":
            return self.units != NUMBER_DENSITY
        return given[need] if need in given else given["columns"] and need in self.cols.given

    n = property(lambda self: len(self.rows))
    cols = property(lambda self: self.series.columns)
    latitude = property(lambda self: float(self.ds["latitude"]))
    longitude = property(lambda self: float(self.ds["longitude"]))
    units = property(lambda self: self.ds["profile"].attrs["units"])
    scattering_km = property(lambda self: self.air_mass[0])
    width_km = property(lambda self: self.air_mass[1])

    @functools.cached_property
    def datetime(self):
        return (times.mjd2000(self.ds["time"].values[self.rows]) if self.series is None
                else self.series.datetime)

    @functools.cached_property
    def results(self):
        """The dataset of the rows, in their order (a copy only where it differs)."""
        every = np.array_equal(self.rows, np.arange(self.ds.sizes["time"]))
        return self.ds if every else self.ds.isel(time=self.rows)

    @functools.cached_property
    def sun(self):
        """The Sun's zenith angle and azimuth: the series', else computed."""
        if self.series is not None:
            return self.series.solar_zenith, self.series.solar_azimuth
        from .air_mass_dataset import sun
        return sun(self.results)

    @functools.cached_property
    def centres(self):
        """Centre latitude and longitude of the sounded air, and the corners."""
        from .air_mass_dataset import centres
        return centres(self.results, *self.sun, self.scattering_km, self.width_km)

    @functools.cached_property
    def sounding(self):
        from .air_mass import Sounding
        return Sounding(self.latitude, self.longitude, *self.sun, ALTITUDE_BOUNDS_KM,
                        self.scattering_km)

    def located(self, part):
        """The "latitude" or "longitude" of each layer's sounded air, a
        block at a time (the block's light path serves both)."""
        def stored(a, b, fill):
            return self.sounding.stored(part, a, b, None, fill)
        return Blocks((self.n, LAYERS), lambda a, b: stored(a, b, np.nan)[0], stored)

    def layers(self, name, scale=None):
        """The results' (n, layers) ``name`` of the rows times ``scale`` (per
        layer), a block of rows at a time; rows of one run are not copied."""
        values, rows = self.ds[name].values, self.rows
        first = int(rows[0]) if len(rows) else 0
        run = np.array_equal(rows, np.arange(first, first + len(rows)))

        def form(a, b):
            block = values[first + a:first + b] if run else values[rows[a:b]]
            return block if scale is None else block * scale
        return Blocks((len(rows), LAYERS), form)

    # Factors per layer from the printed profile to ppmv, molec cm-3 (None:
    # it is already) and Pmolec cm-2.
    to_ppmv = property(lambda self: 1.0e6 / (
        atmosphere.air_density() if self.units == NUMBER_DENSITY else np.ones(LAYERS)))
    to_number_density = property(
        lambda self: None if self.units == NUMBER_DENSITY else atmosphere.air_density())
    to_partial_column = property(lambda self: np.broadcast_to(
        atmosphere.to_number_density(self.units) * (LAYER_CM / PETA), LAYERS))

    @functools.cached_property
    def apriori_column(self):
        """Sum of the a-priori partial columns, Pmolec cm-2 (see column_sums)."""
        return column_sums(self.ds["profile"].values, self.rows, self.to_partial_column)


def column_sums(profile, rows, per_layer):
    """Sum over the layers of profile[rows] * per_layer; NaN layers left
    out, NaN when all are.  Summed over the rows' span, then picked.

    >>> column_sums(np.array([[1.0, np.nan], [2.0, 3.0]]), np.array([1, 0]), [1.0, 10.0])
    array([32.,  1.])
    """
    if not len(rows):
        return np.empty(0)
    lo = int(rows.min())
    profile = profile[lo:int(rows.max()) + 1]
    sums = (profile @ per_layer)[rows - lo]
    gaps = np.flatnonzero(np.isnan(sums))
    if gaps.size:                              # only rows with a missing layer
        part = profile[rows[gaps] - lo] * per_layer
        sums[gaps] = np.where(np.isnan(part).all(axis=1), np.nan, np.nansum(part, axis=1))
    return sums


def enumeration(labels):
    """The attributes of a HARP enumeration of int8 codes 0..N-1; any other
    code (-1) is a missing value.

    >>> enumeration(("sunrise", "sunset"))["flag_meanings"]
    'sunrise sunset'
    """
    codes = np.arange(len(labels), dtype=np.int8)
    return {"valid_min": codes[0], "valid_max": codes[-1], "flag_values": codes,
            "flag_meanings": " ".join(labels)}


def cloud_codes(conditions):
    """The cloud conditions of the columns as HARP's cloud_type codes, -1
    for a blank one.

    >>> cloud_codes(["thin clouds", "", "clear-sky"]).tolist()
    [1, -1, 0]
    """
    words = np.asarray(conditions, dtype=object)
    codes = np.full(len(words), -1, dtype=np.int8)
    for code, word in enumerate(CLOUD_CONDITIONS[:len(CLOUD_TYPES)]):
        codes[words == word] = code
    return codes


T, TV, V, SCALAR = ("time",), ("time", "vertical"), ("vertical",), ()
DT, DTA, CONSTANT = ("DATETIME",), ("DATETIME", "ALTITUDE"), ("CONSTANT",)
AREA = ("time", "independent_4")
MJD = "days since 2000-01-01"
COLS, AIR, META, STATION = ("columns",), ("air mass",), ("metadata",), ("station",)
_LAYER_NOTES = ("single scattering into the zenith at {x.scattering_km:g} km above sea "
                "level (an assumption) on a sphere of 6371 km: the point below the "
                "centroid of the path of the sunlight inside each layer; fill value where the "
                "path does not cross the layer or lies in the Earth's shadow")
_CENTRE = ("of the sounded air mass (single scattering into the zenith at {x.scattering_km:g} "
           "km above sea level)")
_CORNERS = "corners of the sounded area, {x.width_km:g} km wide"
_MOLEC_CM2 = "molec/cm2"
Q, F = Quantity, InFile

# In the order of the GEOMS file; the HARP product keeps it.  Columns are
# divided, not multiplied by 1e-15: the quotient is the one closest to the
# value given, so HARP's conversion back gives that value.
QUANTITIES = (
    Q("mean time of the measurement (UTC), from the year and fractional day of the result "
      "files", lambda x: x.datetime, F("datetime", MJD, T), F("DATETIME", "MJD2K", DT),
      notes="days since 2000-01-01 00:00:00 UTC"),
    Q("start of the measurement (UTC)", lambda x: x.series.datetime_start,
      F("datetime_start", MJD, T), F("DATETIME.START", "MJD2K", DT), needs=("start",)),
    Q("stop of the measurement (UTC)", lambda x: x.series.datetime_stop,
      F("datetime_stop", MJD, T), F("DATETIME.STOP", "MJD2K", DT), needs=("stop",)),
    Q("latitude of the instrument", lambda x: x.latitude,
      F("sensor_latitude", "degree_north", SCALAR), F("LATITUDE.INSTRUMENT", "deg", CONSTANT)),
    Q("longitude of the instrument", lambda x: x.longitude,
      F("sensor_longitude", "degree_east", SCALAR), F("LONGITUDE.INSTRUMENT", "deg", CONSTANT)),
    Q("altitude of the instrument above sea level", lambda x: float(x.meta["ALTITUDE_INSTRUMENT"]),
      F("sensor_altitude", "m", SCALAR), F("ALTITUDE.INSTRUMENT", "m", CONSTANT), needs=META),
    # Where HARP places a measurement: at the station, or in the air it sounded.
    Q("latitude of the measurement: the instrument's", lambda x: x.latitude,
      F("latitude", "degree_north", SCALAR), needs=STATION),
    Q("longitude of the measurement: the instrument's", lambda x: x.longitude,
      F("longitude", "degree_east", SCALAR), needs=STATION),
    Q("latitude " + _CENTRE, lambda x: x.centres[0], F("latitude", "degree_north", T), needs=AIR),
    Q("longitude " + _CENTRE, lambda x: x.centres[1], F("longitude", "degree_east", T), needs=AIR),
    Q(_CORNERS + ", from 10 to 90 % of the weight of kernel times a-priori partial column",
      lambda x: x.centres[2], F("latitude_bounds", "degree_north", AREA), needs=AIR),
    Q(_CORNERS, lambda x: x.centres[3], F("longitude_bounds", "degree_east", AREA), needs=AIR),
    Q("altitude of the layer midpoints", lambda x: ALTITUDE_KM, F("altitude", "km", V),
      F("ALTITUDE", "km", ("ALTITUDE",))),
    Q("altitude of the layer bottom and top", lambda x: ALTITUDE_BOUNDS_KM,
      F("altitude_bounds", "km", ("vertical", "independent_2")),
      F("ALTITUDE.BOUNDARIES", "km", ("ALTITUDE", "INDEPENDENT"))),
    # HARP's ingestion of the GEOMS file takes them per measurement.
    Q("pressure of the layers, " + atmosphere.NAME, lambda x: atmosphere.pressure(),
      F("pressure", "hPa", V), F("PRESSURE_INDEPENDENT", "hPa", DTA),
      notes="ideal gas on the model's temperature and the air density used for the mixing "
            "ratios"),
    Q("temperature of the layers, " + atmosphere.NAME, lambda x: atmosphere.temperature(),
      F("temperature", "K", V), F("TEMPERATURE_INDEPENDENT", "K", DTA)),
    Q("astronomical solar zenith angle (no refraction)", lambda x: x.series.solar_zenith,
      F("solar_zenith_angle", "degree", T), F("ANGLE.SOLAR_ZENITH.ASTRONOMICAL", "deg", DT),
      needs=COLS),
    Q("solar azimuth angle, from north through east", lambda x: x.series.solar_azimuth,
      F("solar_azimuth_angle", "degree", T), F("ANGLE.SOLAR_AZIMUTH", "deg", DT), needs=COLS),
    Q("viewing zenith angle: zenith sky", lambda x: np.zeros(x.n),
      F("viewing_zenith_angle", "degree", T), F("ANGLE.VIEW_ZENITH", "deg", DT), needs=COLS),
    Q("viewing azimuth angle of the instrument", lambda x: x.cols.view_azimuth,
      F("viewing_azimuth_angle", "degree", T), F("ANGLE.VIEW_AZIMUTH", "deg", DT), needs=COLS),
    Q("latitude of the effective air mass at each altitude", lambda x: x.located("latitude"),
      geoms=F("LATITUDE", "deg", DTA), notes=_LAYER_NOTES),
    Q("longitude of the effective air mass at each altitude", lambda x: x.located("longitude"),
      geoms=F("LONGITUDE", "deg", DTA), notes=_LAYER_NOTES),
    Q("cloud conditions of the measurement; missing where the columns give none",
      lambda x: np.array(x.cols.cloud, dtype="S"),
      F("cloud_type", None, T, lambda x: cloud_codes(x.cols.cloud), enumeration(CLOUD_TYPES)),
      F("CLOUD.CONDITIONS", "", DT), needs=COLS),
    Q("a-priori NO2 volume mixing ratio belonging to the averaging kernel, interpolated from "
      "look-up tables", lambda x: x.layers("profile", x.to_ppmv),
      F("NO2_volume_mixing_ratio_apriori", "ppv", TV, lambda x: x.layers("profile")),
      F("NO2.MIXING.RATIO.VOLUME_SCATTER.SOLAR.ZENITH_APRIORI", "ppmv", DTA),
      needs=("mixing ratio",)),
    # HARP smooths a column with a number-density a priori only: given a
    # mixing ratio alone it smooths with the kernel and says nothing.
    Q("a-priori NO2 number density belonging to the averaging kernel, interpolated from "
      "look-up tables (of a run in mixing ratios: times the air density it was divided by)",
      lambda x: x.layers("profile", x.to_number_density),
      F("NO2_number_density_apriori", "molec/cm3", TV)),
    Q("a-priori NO2 partial columns of the 1 km layers",
      lambda x: x.layers("profile", x.to_partial_column),
      geoms=F("NO2.COLUMN.PARTIAL_SCATTER.SOLAR.ZENITH_APRIORI", "Pmolec cm-2", DTA)),
    Q("stratospheric NO2 vertical column retrieved by the station", lambda x: x.cols.column,
      F("stratospheric_NO2_column_number_density", _MOLEC_CM2, T),
      F(GAS, "Pmolec cm-2", DT, lambda x: x.cols.column / PETA), needs=COLS),
    Q("random uncertainty of the column (1 sigma)", lambda x: x.cols.random,
      F("stratospheric_NO2_column_number_density_uncertainty_random", _MOLEC_CM2, T),
      F(GAS + "_UNCERTAINTY.RANDOM.STANDARD", "Pmolec cm-2", DT,
        lambda x: x.cols.random / PETA), needs=COLS),
    Q("systematic uncertainty of the column (1 sigma)", lambda x: x.cols.systematic,
      F("stratospheric_NO2_column_number_density_uncertainty_systematic", _MOLEC_CM2, T),
      F(GAS + "_UNCERTAINTY.SYSTEMATIC.STANDARD", "Pmolec cm-2", DT,
        lambda x: x.cols.systematic / PETA), needs=COLS),
    Q("a-priori column: the sum of the a-priori partial columns", lambda x: x.apriori_column,
      F("stratospheric_NO2_column_number_density_apriori", _MOLEC_CM2, T,
        lambda x: x.apriori_column * PETA),
      F(GAS + "_APRIORI", "Pmolec cm-2", DT), needs=COLS),
    Q("NO2 column averaging kernel of the 1 km layers, interpolated from look-up tables",
      lambda x: x.layers("kernel"), F("NO2_column_number_density_avk", "", TV),
      F(GAS + "_AVK", "1", DTA)),
    Q("stratospheric air mass factor", lambda x: x.cols.amf,
      F("stratospheric_NO2_column_number_density_amf", "", T), F(GAS + "_AMF", "1", DT),
      needs=COLS),
    # What the retrieval assumed, under the names HARP's GEOMS ingestion gives them.
    Q("stratospheric aerosol optical depth used in the retrieval", lambda x: x.cols.aod,
      F("stratospheric_aerosol_optical_depth", "", T),
      F("AEROSOL.OPTICAL.DEPTH.STRATOSPHERIC_INDEPENDENT", "1", DT), needs=("aod",)),
    Q("wind speed at the surface at the station", lambda x: x.cols.wind_speed,
      F("surface_wind_speed", "m/s", T), F("WIND.SPEED.SURFACE_INDEPENDENT", "m s-1", DT),
      needs=("wind_speed",)),
    Q("wind direction at the surface at the station, where the wind blows from, clockwise "
      "from north", lambda x: x.cols.wind_direction, F("surface_wind_direction", "degree", T),
      F("WIND.DIRECTION.SURFACE_INDEPENDENT", "deg", DT),
      notes="WMO definition: 90 from the east, 360 from the north, 0 calm",
      needs=("wind_direction",)),
    # The HARP product's own.
    Q("wavelength the kernels and profiles were interpolated to",
      lambda x: float(x.ds.attrs["wavelength"]), F("wavelength", "nm", SCALAR)),
    Q("zero-based index of the measurement in the result files",
      lambda x: x.rows.astype(np.int32), F("index", None, T)),
    Q("twilight whose look-up tables no2avk used; missing where the time is unknown",
      lambda x: x.ds["twilight"].values[x.rows],
      F("twilight", None, T, attrs=enumeration(("sunrise", "sunset")))),
    Q("name of the sensor (GEOMS DATA_SOURCE)", lambda x: x.meta["DATA_SOURCE"],
      F("sensor_name", None, SCALAR), needs=META),
    Q("name of the site at which the sensor is located (GEOMS DATA_LOCATION)",
      lambda x: x.meta["DATA_LOCATION"], F("location_name", None, SCALAR), needs=META),
)
