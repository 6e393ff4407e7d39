"""The CF-1.8 NetCDF-4 file of a run."""

import numpy as np

from . import atomic

# Variables in the order of the file, with their dimensions; the auxiliary
# coordinates that each data variable names in its "coordinates" attribute.
_LAYOUT = (
    ("kernel", ("time", "altitude")),
    ("profile", ("time", "altitude")),
    ("altitude_bnds", ("altitude", "bnds")),
    ("time", ("time",)),
    ("altitude", ("altitude",)),
    ("latitude", ()),
    ("longitude", ()),
    ("year", ("time",)),
    ("fractional_day", ("time",)),
    ("twilight", ("time",)),
    ("station", ()),
)
_AUXILIARY = {
    "kernel": "year fractional_day latitude longitude station",
    "profile": "year fractional_day latitude longitude station",
    "altitude_bnds": "latitude longitude station",
    "twilight": "latitude longitude station",
}
# Types other than doubles; without a fill value, since every value is given.
_TYPES = {"twilight": np.int8, "station": str}
# Compressed, and NaN where a value is missing: what varies with the series.
_COMPRESSED = ("kernel", "profile", "time", "year", "fractional_day")
# Milliseconds hold every printed day (5 decimals = 864 ms steps) exactly.
_TIME_UNITS = "milliseconds since 1970-01-01"


def _milliseconds(times):
    """datetime64 values as float milliseconds since 1970, NaT as NaN."""
    ms = times.astype("datetime64[ms]")
    out = ms.astype(np.int64).astype(np.float64)
    out[np.isnat(ms)] = np.nan
    return out


def write_netcdf(ds, path, complevel=4):
    """Write a dataset of read_results as CF-1.8 NetCDF-4 with zlib compression.

    Every dimension, variable and attribute is defined before any value is
    written, and the arrays go to the file as they are, without a copy.  The
    netCDF library defines the file and writes the small variables; the
    compressed ones are deflated on all usable cores and stored as raw
    chunks into the datasets it defined.

        >>> write_netcdf(read_directory("my_station"), "station.nc")   # doctest: +SKIP
    """
    import h5py
    import netCDF4

    from .chunks import write_deflated

    def write(tmp):
        deflated = []
        with netCDF4.Dataset(tmp, "w", format="NETCDF4") as nc:
            for name, size in ds.sizes.items():
                nc.createDimension(name, size)
            plain = []
            for name, dims in _LAYOUT:
                if name not in ds.variables:
                    continue
                var = ds[name]
                compressed = name in _COMPRESSED
                kind = _TYPES.get(name, np.float64)
                out = nc.createVariable(name, kind, dims, zlib=compressed,
                                        complevel=complevel if compressed else 4,
                                        shuffle=compressed,
                                        fill_value=(np.nan if compressed else
                                                    None if kind is np.float64 else False))
                attrs = dict(var.attrs)
                if name == "time":
                    attrs.update(units=_TIME_UNITS, calendar="proleptic_gregorian")
                if name in _AUXILIARY:
                    attrs["coordinates"] = _AUXILIARY[name]
                out.setncatts(attrs)
                out.set_auto_maskandscale(False)
                values = _milliseconds(var.values) if name == "time" else var.values
                (deflated if compressed else plain).append((name, out, values))
            nc.setncatts(ds.attrs)
            for name, out, values in plain:
                if name == "station":
                    out[0] = str(values)            # a scalar string is one element
                else:
                    out[...] = values
        # No chunk of these exists yet (HDF5 allocates chunks when written).
        with h5py.File(tmp, "r+") as f:
            write_deflated([(f[name], values) for name, _, values in deflated], complevel)

    # HDF5 cannot stop cleanly on a full disk: room for the values as they
    # are, more than they take deflated, is made sure of first.
    atomic.replace(path, write, sum(ds[name].nbytes for name, _ in _LAYOUT
                                           if name in ds.variables) + (1 << 20))
