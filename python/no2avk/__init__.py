"""Read, convert and plot the result files of no2avk, and deliver a
station's data to the network archive.

The pair of result files ("no2_avk_output.dat", "no2_prof_output.dat")
reads into an xarray.Dataset, which becomes a CF NetCDF-4 file, a HARP
product or a quick-look figure; with the station's retrieved columns and
metadata, the archive's GEOMS file.  As a command (``no2avk.py`` or
``python3 -m no2avk``, see its --help) or in Python (docs/python-api.md):

    >>> import no2avk
    >>> ds = no2avk.read_directory("my_station")          # doctest: +SKIP
    >>> no2avk.write_harp(ds, "my_station.nc")            # doctest: +SKIP

The names below are loaded on first use, so that ``import no2avk`` (and
``python3 -m no2avk`` under an interpreter without numpy) needs nothing but
the standard library.
"""

import importlib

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
