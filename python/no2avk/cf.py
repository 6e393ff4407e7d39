"""The CF-1.8 NetCDF-4 file of a run."""

import numpy as np

from . import atomic
from .variable import Variable

# Variables in the order of the file, and the auxiliary coordinates their
# "coordinates" attribute names.
_ORDER = ("kernel", "profile", "altitude_bnds", "time", "altitude", "latitude", "longitude",
          "year", "fractional_day", "twilight", "station")
_WHERE = "latitude longitude station"
_WHEN_WHERE = "year fractional_day " + _WHERE
_COORDINATES = {"kernel": _WHEN_WHERE, "profile": _WHEN_WHERE, "altitude_bnds": _WHERE,
                "twilight": _WHERE}
# Milliseconds hold every printed day (5 decimals = 864 ms steps) exactly.
_TIME_UNITS = "milliseconds since 1970-01-01"


def cf_variables(ds):
    """The file's variables from the dataset, in the file's order."""
    out = []
    for name in (name for name in _ORDER if name in ds.variables):
        attrs, values = dict(ds[name].attrs), ds[name].values
        if name == "time":
            attrs.update(units=_TIME_UNITS, calendar="proleptic_gregorian")
            ms = values.astype("datetime64[ms]")
            values = np.where(np.isnat(ms), np.nan, ms.astype(np.int64))
        if name in _COORDINATES:
            attrs["coordinates"] = _COORDINATES[name]
        out.append(Variable(name, ds[name].dims, attrs.pop("units", None), attrs, values))
    return out


def _deflated(var):
    return "time" in var.dims and var.values.dtype == np.float64


def write_netcdf(ds, path, complevel=4):
    """Write a dataset of read_results as CF-1.8 NetCDF-4 with zlib compression.

    Every dimension, variable and attribute is defined before any value is
    written, and the arrays go to the file as they are, without a copy.  The
    netCDF library defines the file and writes the small variables; the
    doubles along time, NaN where missing, are deflated on all usable cores
    and stored as raw chunks into the datasets it defined.

        >>> write_netcdf(read_directory("my_station"), "station.nc")   # doctest: +SKIP
    """
    import h5py
    import netCDF4

    from .chunks import write_deflated

    variables = cf_variables(ds)

    def write(tmp):
        with netCDF4.Dataset(tmp, "w", format="NETCDF4") as nc:
            for name, size in ds.sizes.items():
                nc.createDimension(name, size)
            for var in variables:
                kind = str if var.values.dtype.kind == "U" else var.values.dtype
                deflated = _deflated(var)
                out = nc.createVariable(var.name, kind, var.dims, zlib=deflated,
                                        complevel=complevel, shuffle=deflated,
                                        fill_value=(np.nan if deflated else
                                                    None if kind == np.float64 else False))
                out.setncatts(var.attrs if var.units is None
                              else {**var.attrs, "units": var.units})
                out.set_auto_maskandscale(False)
            nc.setncatts(ds.attrs)
            for var in (v for v in variables if not _deflated(v)):
                if var.values.dtype.kind == "U":
                    nc[var.name][0] = str(var.values)      # a scalar string is one element
                else:
                    nc[var.name][...] = var.values
        # No chunk of these exists yet (HDF5 allocates chunks when written).
        with h5py.File(tmp, "r+") as f:
            write_deflated([(f[v.name], v.values) for v in variables if _deflated(v)],
                           complevel)

    # HDF5 cannot stop cleanly on a full disk: room for the values as they
    # are, more than they take deflated, is made sure of first.
    atomic.replace(path, write, sum(v.values.nbytes for v in variables) + (1 << 20))
