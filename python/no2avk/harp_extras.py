"""What the HARP product carries beyond the kernels: the standard
atmosphere, the a priori as a number density whatever the run's unit (HARP
smooths a column with a number-density a priori only; given a mixing ratio
alone it smooths with the kernel and says nothing), and, with the station's
columns, the measured columns, their uncertainties, the Sun's position and
the start and stop of each measurement; with the station's metadata, its
name, site and altitude, as HARP's ingestion of the GEOMS file names them.

A variable is (name, dimensions, values, units, description), with a sixth
item, the attributes of an enumeration, where it is one."""

import numpy as np

from . import atmosphere, geoms_variables, twilight
from .columns import CLOUD_CONDITIONS
from .layout import NUMBER_DENSITY

# HARP's names of the cloud conditions of the columns, in their order.
CLOUD_TYPES = ("clear_sky", "thin_clouds", "thick_clouds", "broken_clouds")


def to_number_density(units):
    """The factor, per layer or 1.0, from a profile in ``units`` (the
    dataset's) to molec cm-3: a mixing ratio times the air density it was
    divided by.

    >>> to_number_density("molec cm-3")
    1.0
    """
    return 1.0 if units == NUMBER_DENSITY else atmosphere.air_density()


def _number_density_apriori(ds):
    units = ds["profile"].attrs["units"]
    if units == NUMBER_DENSITY:
        return None                # the product's a priori already is one
    return ds["profile"].values * to_number_density(units)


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


def text(value):
    """A text as HARP stores a string in netCDF-3: its characters along a
    dimension string_<length> (at least 1), for (dimensions, values)."""
    raw = value.encode("ascii")
    return (f"string_{max(1, len(raw))}",), np.frombuffer(raw or b"\0", dtype="S1")


def _twilight(ds):
    return ("twilight", ("time",), ds["twilight"].values.astype(np.int8), None,
            "twilight whose look-up tables no2avk used; missing where the time is unknown",
            enumeration(("sunrise", "sunset")))


def station_variables(meta):
    """The station's name, site and altitude from its GEOMS metadata."""
    out = []
    for name, key, description in (
            ("sensor_name", "DATA_SOURCE", "name of the sensor (GEOMS DATA_SOURCE)"),
            ("location_name", "DATA_LOCATION", "name of the site at which the sensor is "
                                               "located (GEOMS DATA_LOCATION)")):
        dims, values = text(meta[key])
        out.append((name, dims, values, None, description))
    out.append(("sensor_altitude", (), float(meta["ALTITUDE_INSTRUMENT"]), "m",
                "altitude of the sensor above sea level"))
    return out


def _apriori_column(ds):
    """The a-priori column in molec/cm2: the GEOMS file's sum of the
    a-priori partial columns, in its unit times 1e15."""
    profile = ds["profile"].values
    _, partial = geoms_variables.apriori_scales(ds["profile"].attrs["units"])
    rows = np.arange(len(profile))
    return geoms_variables.column_sums(profile, rows, partial) * geoms_variables.PETA


def _or_nan(values, n):
    return np.full(n, np.nan) if values is None else np.asarray(values, dtype=np.float64)


def extra_variables(ds, series=None, meta=None):
    """(name, dimensions, values, units, description[, attributes]) of the
    extra HARP variables; ``series`` (pairing.pair with sort=False, of the
    measurements of ``ds``) adds the columns, ``meta`` (read_metadata) the
    station."""
    out = [
        ("pressure", ("vertical",), atmosphere.pressure(), "hPa",
         "pressure of the layers, " + atmosphere.NAME),
        ("temperature", ("vertical",), atmosphere.temperature(), "K",
         "temperature of the layers, " + atmosphere.NAME),
    ]
    apriori = _number_density_apriori(ds)
    if apriori is not None:
        out.append(("NO2_number_density_apriori", ("time", "vertical"), apriori, "molec/cm3",
                    "a priori NO2 number density belonging to the averaging kernel: the "
                    "mixing ratio times the air density it was divided by"))
    out.append(_twilight(ds))
    if meta is not None:
        out += station_variables(meta)
    if series is None:
        return out
    cols = series.columns
    n = len(series.rows)
    out += [
        ("stratospheric_NO2_column_number_density", ("time",), cols.column, "molec/cm2",
         "stratospheric NO2 vertical column retrieved by the station"),
        ("stratospheric_NO2_column_number_density_uncertainty_random", ("time",), cols.random,
         "molec/cm2", "random uncertainty of the column (1 sigma)"),
        ("stratospheric_NO2_column_number_density_uncertainty_systematic", ("time",),
         cols.systematic, "molec/cm2", "systematic uncertainty of the column (1 sigma)"),
        ("solar_zenith_angle", ("time",), series.solar_zenith, "degree",
         "astronomical solar zenith angle (no refraction)"),
        ("solar_azimuth_angle", ("time",), series.solar_azimuth, "degree",
         "solar azimuth angle, from north through east"),
        ("viewing_zenith_angle", ("time",), np.zeros(n), "degree",
         "viewing zenith angle: zenith sky"),
        ("viewing_azimuth_angle", ("time",), _or_nan(cols.view_azimuth, n), "degree",
         "viewing azimuth angle of the sensor"),
        ("cloud_type", ("time",),
         cloud_codes(cols.cloud), None,
         "cloud conditions of the measurement; missing where the columns give none",
         enumeration(CLOUD_TYPES)),
        ("stratospheric_NO2_column_number_density_amf", ("time",), _or_nan(cols.amf, n), "",
         "stratospheric air mass factor"),
        ("stratospheric_NO2_column_number_density_apriori", ("time",), _apriori_column(ds),
         "molec/cm2", "a-priori column: the sum of the a-priori partial columns"),
    ]
    # What the retrieval assumed, when the columns give it, under the names
    # HARP's GEOMS ingestion gives these variables.
    for name, column, units, description in (
            ("stratospheric_aerosol_optical_depth", "aod", "",
             "stratospheric aerosol optical depth used for the retrieval"),
            ("surface_wind_speed", "wind_speed", "m/s", "wind speed at the station"),
            ("surface_wind_direction", "wind_direction", "degree",
             "wind direction at the station, where the wind blows from (WMO)")):
        values = getattr(cols, column)
        if column in cols.given:
            out.append((name, ("time",), np.asarray(values, dtype=np.float64), units,
                        description))
    if series.datetime_start is not None:
        out.append(("datetime_start", ("time",), series.datetime_start,
                    "days since 2000-01-01", "start of the measurement (UTC)"))
    if series.datetime_stop is not None:
        out.append(("datetime_stop", ("time",), series.datetime_stop,
                    "days since 2000-01-01", "stop of the measurement (UTC)"))
    return out
