"""What the HARP product carries beyond the kernels: the standard
atmosphere, the a priori as a number density whatever the run's unit (HARP
smooths a column with a number-density a priori only; given a mixing ratio
alone it smooths with the kernel and says nothing), and, with the station's
columns, the measured columns, their uncertainties, the Sun's position and
the start and stop of each measurement."""

from . import atmosphere
from .layout import NUMBER_DENSITY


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


def extra_variables(ds, series=None):
    """(name, dimensions, values, units, description) of the extra HARP
    variables; ``series`` (pairing.pair with sort=False) adds the columns."""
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
    if series is None:
        return out
    cols = series.columns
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
    ]
    if series.datetime_start is not None:
        out.append(("datetime_start", ("time",), series.datetime_start,
                    "days since 2000-01-01", "start of the measurement (UTC)"))
    if series.datetime_stop is not None:
        out.append(("datetime_stop", ("time",), series.datetime_stop,
                    "days since 2000-01-01", "stop of the measurement (UTC)"))
    return out
