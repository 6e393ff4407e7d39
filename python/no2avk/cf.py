"""The CF-1.8 NetCDF-4 file of a run."""

from .atomic import _replace_atomically


def write_netcdf(ds, path, complevel=4):
    """Write a dataset of read_results as CF-1.8 NetCDF-4 with zlib compression."""
    encoding = {}
    for name in ("kernel", "profile", "year", "fractional_day"):
        encoding[name] = {"zlib": True, "complevel": complevel, "dtype": "float64"}
    # A coordinate variable should have no missing values; the grid never has.
    for name in ("altitude", "altitude_bnds", "latitude", "longitude"):
        encoding[name] = {"_FillValue": None, "dtype": "float64"}
    # Milliseconds hold every printed day (5 decimals = 864 ms steps) exactly.
    encoding["time"] = {"zlib": True, "complevel": complevel, "dtype": "float64",
                        "units": "milliseconds since 1970-01-01 00:00:00",
                        "calendar": "proleptic_gregorian"}
    encoding = {k: v for k, v in encoding.items() if k in ds.variables}
    _replace_atomically(path, lambda tmp: ds.to_netcdf(tmp, format="NETCDF4",
                                                       engine="netcdf4", encoding=encoding))


# HARP product: HARP's own variable names and unit strings, so that its
