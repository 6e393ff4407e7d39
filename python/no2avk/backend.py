"""xarray's backend for no2avk result files: ``engine="no2avk"``.

The installed package registers it (entry point ``no2avk``, group
``xarray.backends``); from the source tree the class itself is the engine:

    >>> import xarray as xr, no2avk
    >>> ds = xr.open_dataset("my_station", engine="no2avk")     # doctest: +SKIP
    >>> ds = xr.open_dataset("station.h5", engine=no2avk.Backend)  # doctest: +SKIP
    >>> all_stations = xr.open_mfdataset(
    ...     ["ohp", "jungfraujoch"], engine="no2avk", combine="nested",
    ...     concat_dim="station")                               # doctest: +SKIP

A folder or either file of a pair opens the pair as read_directory does;
concatenated along "station", each keeps its name, latitude and longitude
(the dataset attributes are the first station's).  A GEOMS archive file
(.h5 or .hdf) opens as open_geoms reads it.
"""

import os

from xarray.backends import BackendEntrypoint

from .layout import KERNEL_FILE, PROFILE_FILE
from .parameters import PARAMETER_FILE


def result_pair(path):
    """(kernel file, profile file) for a station folder or either file of its pair."""
    path = os.fspath(path)
    if os.path.isdir(path):
        return os.path.join(path, KERNEL_FILE), os.path.join(path, PROFILE_FILE)
    folder, name = os.path.split(path)
    if name == KERNEL_FILE:
        return path, os.path.join(folder, PROFILE_FILE)
    if name == PROFILE_FILE:
        return os.path.join(folder, KERNEL_FILE), path
    raise ValueError(f"{path}: expected a folder holding {KERNEL_FILE} and {PROFILE_FILE}, "
                     "or one of these two files")


class No2avkBackendEntrypoint(BackendEntrypoint):
    description = ("no2avk result files (no2_avk_output.dat and no2_prof_output.dat) "
                   "and GEOMS archive files")
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(self, filename_or_obj, *, drop_variables=None):
        from .geoms_dataset import hdf_kind, open_geoms
        from .read import read_results

        if not isinstance(filename_or_obj, (str, os.PathLike)):
            raise ValueError("the no2avk engine opens a folder, a result file or a GEOMS "
                             "file by its path")
        if os.path.isfile(filename_or_obj) and hdf_kind(filename_or_obj):
            ds = open_geoms(filename_or_obj, drop_variables=drop_variables)
        else:
            kernel, profile = result_pair(filename_or_obj)
            ds = read_results(kernel, profile,
                              parameters=os.path.join(os.path.dirname(kernel), PARAMETER_FILE))
            if drop_variables:
                ds = ds.drop_vars(drop_variables)
        # The files are read whole and closed; xarray still calls a closer
        # for each dataset, open_mfdataset for each station.
        ds.set_close(lambda: None)
        return ds

    def guess_can_open(self, filename_or_obj):
        from .geoms_dataset import is_geoms_file

        if is_geoms_file(filename_or_obj):
            return True
        try:
            kernel, profile = result_pair(filename_or_obj)
        except (TypeError, ValueError):
            return False
        return os.path.isfile(kernel) or os.path.isfile(profile)


# The engine under the package's own name: xr.open_dataset(path, engine=no2avk.Backend).
Backend = No2avkBackendEntrypoint
