"""Read, convert and plot the result files of no2avk, and deliver a
station's data to the network archive.

no2avk writes two fixed-column text files for a twilight NO2 time series:
"no2_avk_output.dat" (one column averaging kernel per measurement) and
"no2_prof_output.dat" (the NO2 profile that belongs to it), both on 60
layers of 1 km from the ground to 60 km.  This package reads the pair into
an xarray.Dataset and turns it into a CF NetCDF-4 file, a HARP product
(netCDF-3, for collocation and smoothing with the HARP tools) or a
quick-look figure.  With the station's retrieved columns (a text table,
read by no2avk.columns) and its metadata, it writes the archive's GEOMS
file (HDF5 or HDF4) or adds the columns to the HARP product.  As a command
(``no2avk.py`` or ``python3 -m no2avk``):

    no2avk.py netcdf [DIR] -o OUT.nc
    no2avk.py harp   [DIR] -o OUT.nc [--columns FILE [--only-matched]]
    no2avk.py plot   [DIR] -o OUT.png [--pick N ...]
    no2avk.py geoms  [DIR] --columns FILE --metadata META.toml [-o OUT] [--hdf4]
    no2avk.py geoms-template > META.toml

Every command writes its file whole or not at all: an earlier file stays
as it was when a run fails or is stopped by a signal.

In Python:

    >>> import no2avk
    >>> ds = no2avk.read_directory("my_station")          # doctest: +SKIP
    >>> no2avk.write_harp(ds, "my_station.nc")            # doctest: +SKIP

The reader is strict on purpose: a file whose header or column layout is
not the one no2avk writes is refused with ResultFileError rather than read
into silently shifted numbers.

The names below are loaded on first use, so that ``import no2avk`` (and
``python3 -m no2avk`` under an interpreter without numpy) needs nothing but
the standard library.
"""

import importlib

# Public name -> module of this package that defines it.
_EXPORTS = {
    "KERNEL_FILE": "layout",
    "PROFILE_FILE": "layout",
    "ResultFileError": "errors",
    "ResultFileWarning": "errors",
    "read_results": "read",
    "read_directory": "read",
    "with_air_mass": "air_mass_dataset",
    "write_netcdf": "cf",
    "write_harp": "harp",
    "open_geoms": "geoms_dataset",
    "Backend": "backend",
    "make_figure": "plot",
    "plot_results": "plot",
    "main": "cli",
}

__all__ = list(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{module}", __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__))
