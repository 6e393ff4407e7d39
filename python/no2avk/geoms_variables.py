"""What the GEOMS file holds: the results and the station's columns as the
template's variables, in its units."""

import numpy as np

# harp_extras takes names from this module: a module reference either way round.
from . import atmosphere, harp_extras
from .air_mass import SCATTERING_KM, Sounding
from .geoms import FILL, GAS, Variable
from .layout import ALTITUDE_BOUNDS_KM, ALTITUDE_KM, LAYER_CM, LAYERS, NUMBER_DENSITY

PETA = 1.0e15

_TIME = "DATETIME"
_PROFILE = "DATETIME;ALTITUDE"


def apriori_scales(profile_units):
    """Factors from the printed profile to ppmv and to Pmolec cm-2 per layer."""
    partial = np.broadcast_to(
        harp_extras.to_number_density(profile_units) * (LAYER_CM / PETA), LAYERS)
    if profile_units == NUMBER_DENSITY:
        return 1.0e6 / atmosphere.air_density(), partial
    return np.full(LAYERS, 1.0e6), partial


def column_sums(profile, rows, per_layer):
    """Sum over the layers of profile[rows] * per_layer; NaN layers
    (asterisks) left out, NaN when all are.  Summed for every row of the
    profile at once and then picked: the rows are most or all of them."""
    sums = (profile @ per_layer)[rows]
    gaps = np.flatnonzero(np.isnan(sums))
    if gaps.size:                              # only rows with a missing layer
        part = profile[rows[gaps]] * per_layer
        missing = np.isnan(part)
        part[missing] = 0.0
        sums[gaps] = np.where(missing.all(axis=1), np.nan, part.sum(axis=1))
    return sums


def _or_fill(values, n):
    return np.full(n, np.nan) if values is None else np.asarray(values, dtype=np.float64)


def _block_source(sounding, part):
    """The rows of the layers' latitude or longitude as a Variable's source,
    into one buffer reused from block to block (the writer copies each
    block into the file at once)."""
    buffer = np.empty((0, sounding.layers))

    def source(a, b):
        nonlocal buffer
        if len(buffer) < b - a:
            buffer = np.empty((b - a, sounding.layers))
        return sounding.stored(part, a, b, buffer[:b - a], FILL)
    return source


def air_mass_variables(ds, series, scattering_km=SCATTERING_KM):
    """LATITUDE and LONGITUDE: where each layer of each measurement is
    sounded (see air_mass), formed a block of rows at a time from the
    Sun's angles, so that the file gets them without arrays of their size."""
    n = len(series.rows)
    sounding = Sounding(float(ds["latitude"]), float(ds["longitude"]), series.solar_zenith,
                        series.solar_azimuth, ALTITUDE_BOUNDS_KM, scattering_km)
    shape = np.broadcast_to(np.float64(np.nan), (n, LAYERS))
    notes = (f"single scattering into the zenith at {scattering_km:g} km above the "
             "instrument (an assumption) on a sphere of 6371 km: the point below the "
             "centroid of the path of the sunlight inside each layer; fill value where "
             "the path does not cross the layer or lies in the Earth's shadow")
    return [
        Variable("LATITUDE", _PROFILE, "deg", "latitude of the effective air mass at each "
                 "altitude", shape, notes=notes, lockstep="location",
                 source=_block_source(sounding, "latitude")),
        Variable("LONGITUDE", _PROFILE, "deg", "longitude of the effective air mass at each "
                 "altitude", shape, notes=notes, lockstep="location",
                 source=_block_source(sounding, "longitude")),
    ]


def variables(ds, series, meta, scattering_km=SCATTERING_KM):
    """The GEOMS variables of a paired series (see pairing.pair)."""
    n = len(series.rows)
    cols = series.columns
    rows = series.rows
    ppmv, pmolec = apriori_scales(ds["profile"].attrs["units"])
    profile = ds["profile"].values
    apriori_column = column_sums(profile, rows, pmolec)
    # Columns divided, not multiplied by 1e-15: the quotient is the one
    # closest to the value given, so HARP's conversion back gives that value.
    # Rows in the file's order; none picked when the results already are.
    order = None if np.array_equal(rows, np.arange(ds.sizes["time"])) else rows
    # The conditions are ASCII words (the columns reader holds them to its list).
    cloud = np.array(cols.cloud, dtype="S")
    return [
        Variable("DATETIME", _TIME, "MJD2K", "mean time of the measurement (UTC), from the "
                 "year and fractional day of the result files", series.datetime,
                 notes="days since 2000-01-01 00:00:00 UTC"),
        Variable("DATETIME.START", _TIME, "MJD2K", "start of the measurement (UTC)",
                 _or_fill(series.datetime_start, n)),
        Variable("DATETIME.STOP", _TIME, "MJD2K", "stop of the measurement (UTC)",
                 _or_fill(series.datetime_stop, n)),
        Variable("LATITUDE.INSTRUMENT", "CONSTANT", "deg", "latitude of the instrument",
                 np.array([float(ds["latitude"])])),
        Variable("LONGITUDE.INSTRUMENT", "CONSTANT", "deg", "longitude of the instrument",
                 np.array([float(ds["longitude"])])),
        Variable("ALTITUDE.INSTRUMENT", "CONSTANT", "m", "altitude of the instrument above "
                 "sea level", np.array([float(meta["ALTITUDE_INSTRUMENT"])])),
        Variable("ALTITUDE", "ALTITUDE", "km", "altitude of the layer midpoints",
                 ALTITUDE_KM),
        Variable("ALTITUDE.BOUNDARIES", "ALTITUDE;INDEPENDENT", "km",
                 "altitude of the layer bottom and top", ALTITUDE_BOUNDS_KM),
        # HARP's ingestion takes pressure and temperature per measurement.
        Variable("PRESSURE_INDEPENDENT", _PROFILE, "hPa",
                 "pressure of the layers, " + atmosphere.NAME, atmosphere.pressure(),
                 notes="ideal gas on the model's temperature and the air density used for "
                       "the mixing ratios", rows=n),
        Variable("TEMPERATURE_INDEPENDENT", _PROFILE, "K",
                 "temperature of the layers, " + atmosphere.NAME,
                 atmosphere.temperature(), rows=n),
        Variable("ANGLE.SOLAR_ZENITH.ASTRONOMICAL", _TIME, "deg",
                 "astronomical solar zenith angle (no refraction)", series.solar_zenith),
        Variable("ANGLE.SOLAR_AZIMUTH", _TIME, "deg",
                 "solar azimuth angle, from north through east", series.solar_azimuth),
        Variable("ANGLE.VIEW_ZENITH", _TIME, "deg", "viewing zenith angle: zenith sky",
                 np.zeros(n)),
        Variable("ANGLE.VIEW_AZIMUTH", _TIME, "deg", "viewing azimuth angle",
                 _or_fill(cols.view_azimuth, n)),
    ] + air_mass_variables(ds, series, scattering_km) + [
        Variable("CLOUD.CONDITIONS", _TIME, "", "cloud conditions of the measurement",
                 cloud),
        Variable("NO2.MIXING.RATIO.VOLUME_SCATTER.SOLAR.ZENITH_APRIORI", _PROFILE, "ppmv",
                 "a-priori NO2 volume mixing ratio belonging to the averaging kernel",
                 profile, scale=ppmv, order=order),
        Variable("NO2.COLUMN.PARTIAL_SCATTER.SOLAR.ZENITH_APRIORI", _PROFILE, "Pmolec cm-2",
                 "a-priori NO2 partial columns of the 1 km layers", profile, scale=pmolec,
                 order=order),
        Variable(GAS, _TIME, "Pmolec cm-2", "stratospheric NO2 vertical column",
                 cols.column / PETA),
        Variable(GAS + "_UNCERTAINTY.RANDOM.STANDARD", _TIME, "Pmolec cm-2",
                 "random uncertainty of the column (1 sigma)", cols.random / PETA),
        Variable(GAS + "_UNCERTAINTY.SYSTEMATIC.STANDARD", _TIME, "Pmolec cm-2",
                 "systematic uncertainty of the column (1 sigma)", cols.systematic / PETA),
        Variable(GAS + "_APRIORI", _TIME, "Pmolec cm-2",
                 "a-priori column: the sum of the a-priori partial columns", apriori_column),
        Variable(GAS + "_AVK", _PROFILE, "1", "column averaging kernel of the 1 km layers",
                 ds["kernel"].values, order=order),
        Variable(GAS + "_AMF", _TIME, "1", "stratospheric air mass factor",
                 _or_fill(cols.amf, n)),
        Variable("AEROSOL.OPTICAL.DEPTH.STRATOSPHERIC_INDEPENDENT", _TIME, "1",
                 "stratospheric aerosol optical depth used in the retrieval",
                 _or_fill(cols.aod, n)),
        Variable("WIND.SPEED.SURFACE_INDEPENDENT", _TIME, "m s-1",
                 "wind speed at the surface at the station",
                 _or_fill(cols.wind_speed, n)),
        Variable("WIND.DIRECTION.SURFACE_INDEPENDENT", _TIME, "deg",
                 "wind direction at the surface at the station, where the wind blows from, "
                 "clockwise from north", _or_fill(cols.wind_direction, n),
                 notes="WMO definition: 90 from the east, 360 from the north, 0 calm"),
    ]
