"""The HARP product of a run (netCDF-3, HARP-1.0 conventions)."""

import numpy as np

from . import atomic, harp_air_mass
from .harp_extras import extra_variables
from .layout import ALTITUDE_BOUNDS_KM, ALTITUDE_KM, LAYERS, NUMBER_DENSITY
from .netcdf3 import Variable, write_netcdf3
from .pairing import mjd2k


HARP_PROFILES = {
    NUMBER_DENSITY: ("NO2_number_density_apriori", "molec/cm3", "a priori NO2 number density"),
    "mol mol-1": ("NO2_volume_mixing_ratio_apriori", "ppv",
                  "a priori NO2 volume mixing ratio"),
}
# HARP reads netCDF-3 files of its own layout; a netCDF-4 file is not one.
HARP_FORMAT = "NETCDF3_64BIT_OFFSET"
# The name HARP gives an independent dimension of length 2 in netCDF-3.
_HARP_PAIR = "independent_2"


def _harp_variables(ds):
    """(name, dimensions, values, units, description) of every HARP variable."""
    n = ds.sizes["time"]
    profile_name, profile_units, profile_description = HARP_PROFILES[ds["profile"].attrs["units"]]
    datetime = mjd2k(ds["year"].values, ds["fractional_day"].values)
    lat, lon = float(ds["latitude"]), float(ds["longitude"])
    return [
        ("datetime", ("time",), datetime, "days since 2000-01-01",
         "time of the measurement (UTC), from year and fractional day"),
        ("latitude", (), lat, "degree_north", "latitude of the station"),
        ("longitude", (), lon, "degree_east", "longitude of the station"),
        ("sensor_latitude", (), lat, "degree_north", "latitude of the station"),
        ("sensor_longitude", (), lon, "degree_east", "longitude of the station"),
        ("altitude", ("vertical",), ALTITUDE_KM, "km", "altitude of the layer midpoint"),
        ("altitude_bounds", ("vertical", _HARP_PAIR), ALTITUDE_BOUNDS_KM, "km",
         "altitude of the layer bottom and top"),
        ("NO2_column_number_density_avk", ("time", "vertical"), ds["kernel"].values, "",
         "NO2 column averaging kernel, interpolated from look-up tables"),
        (profile_name, ("time", "vertical"), ds["profile"].values, profile_units,
         profile_description + " belonging to the averaging kernel, "
                               "interpolated from look-up tables"),
        ("wavelength", (), float(ds.attrs["wavelength"]), "nm",
         "wavelength the kernels and profiles were interpolated to"),
        ("index", ("time",), np.arange(n, dtype=np.int32), None,
         "zero-based index of the measurement in the result files"),
    ]


def _paired_variables(ds, series, meta, air_mass=None):
    """The variables of the measurements that have a columns row (all of them,
    in the results' order, without ``series``)."""
    n = ds.sizes["time"]
    rows = None if series is None else series.rows
    if rows is not None and len(rows) == n and (rows == np.arange(n)).all():
        rows = None
    if rows is not None:
        ds = ds.isel(time=rows)
    variables = _harp_variables(ds) + extra_variables(ds, series, meta)
    variables = harp_air_mass.with_air_mass(variables, ds, series, air_mass)
    if rows is not None:
        # Still the place of the measurement in the result files.
        variables = [v if v[0] != "index" else v[:2] + (rows.astype(np.int32),) + v[3:]
                     for v in variables]
    return variables


def _attributes(units, description, extra=None):
    attrs = {"description": description}
    if units is not None:
        attrs["units"] = units
    attrs.update(extra or {})
    return attrs


def write_harp(ds, path, series=None, meta=None, air_mass=None):
    """Write a dataset of read_results as a HARP product (netCDF-3, HARP-1.0).

    Missing values (asterisk fields) are NaN, HARP's fill value for doubles.
    HARP has no product without measurements, so an empty series is refused
    with ValueError before anything is written.  ``series`` (the pairing
    with the station's columns) adds the columns and keeps the paired
    measurements only; ``meta`` (the station's GEOMS metadata) adds its
    name, site and altitude.  ``air_mass`` (scattering altitude and width
    in km) adds the sounded air mass (see harp_air_mass).

    The header is written once, then each array streams to the file: no
    second copy of the kernels or profiles is made.

        >>> write_harp(read_directory("my_station"), "station_harp.nc")   # doctest: +SKIP
    """
    if ds.sizes["time"] == 0:
        raise ValueError("no measurements: the result files hold headers only, and a HARP "
                         "product needs at least one measurement")
    if series is not None and len(series.rows) == 0:
        raise ValueError("no measurement has a row in the columns file: nothing to export")
    variables = _paired_variables(ds, series, meta, air_mass)
    datetime = variables[0][2]
    attrs = {"Conventions": "HARP-1.0", "title": ds.attrs["title"], "source": "no2avk",
             "history": ds.attrs["history"]}
    # harpcollocate takes the time range of a product from these two.
    if np.isfinite(datetime).any():
        attrs["datetime_start"] = float(np.nanmin(datetime))
        attrs["datetime_stop"] = float(np.nanmax(datetime))
    dims = {"time": len(datetime), "vertical": LAYERS, _HARP_PAIR: 2}
    # Missing values (asterisk fields) stay NaN, which HARP reads as missing.
    product = [Variable(v[0], v[1], np.asarray(v[2]), _attributes(*v[3:]))
               for v in variables]
    for var in product:                # the texts' lengths, the area's corners
        for name, size in zip(var.dims, var.values.shape):
            dims.setdefault(name, size)
    atomic.replace(path, lambda tmp: write_netcdf3(tmp, dims, attrs, product))
