"""The HARP product of a run (netCDF-3, HARP-1.0 conventions), built from
the table of quantities."""

import numpy as np

from . import atomic, times
from .layout import LAYERS
from .netcdf3 import write_netcdf3
from .quantities import QUANTITIES, Inputs
from .variable import Blocks, Variable


def text(value):
    """A text as HARP stores a string in netCDF-3: its characters along a
    dimension string_<length> (at least 1), as (dimensions, values).

    >>> text("OHP")
    (('string_3',), array([b'O', b'H', b'P'], dtype='|S1'))
    """
    raw = value.encode("ascii")
    return (f"string_{max(1, len(raw))}",), np.frombuffer(raw or b"\0", dtype="S1")


def harp_variables(inputs):
    """The product's variables: every quantity with a HARP name whose needs
    the inputs (quantities.Inputs) meet."""
    out = []
    for q in QUANTITIES:
        if q.harp is None or not all(inputs.has(need) for need in q.needs):
            continue
        entry = q.harp
        values, dims = (entry.form or q.form)(inputs), entry.dims
        if isinstance(values, str):
            dims, values = text(values)
        elif not isinstance(values, Blocks):
            values = np.asarray(values)
        out.append(Variable(entry.name, dims, entry.units,
                            {"description": q.description.format(x=inputs),
                             **(entry.attrs or {})}, values))
    return out


def write_harp(ds, path, series=None, meta=None, air_mass=None):
    """Write a dataset of read_results as a HARP product (netCDF-3, HARP-1.0).

    Missing values (asterisk fields) are NaN, HARP's fill value for doubles.
    HARP has no product without measurements, so an empty series is refused
    with ValueError before anything is written.  ``series`` (the pairing
    with the station's columns, pairing.pair with sort=False) adds the
    columns and keeps the paired measurements only, in the results' order;
    ``meta`` (the station's GEOMS metadata) adds its name, site and
    altitude.  ``air_mass`` (scattering altitude and width in km) makes
    ``latitude``/``longitude`` the centre of the sounded air, with the
    corners of the sounded area; ``sensor_latitude``/``sensor_longitude``
    stay the station.

    The header is written once, then each array streams to the file: no
    second copy of the kernels or profiles is made.

        >>> write_harp(read_directory("my_station"), "station_harp.nc")   # doctest: +SKIP
    """
    if ds.sizes["time"] == 0:
        raise ValueError("no measurements: the result files hold headers only, and a HARP "
                         "product needs at least one measurement")
    if series is not None and len(series.rows) == 0:
        raise ValueError("no measurement has a row in the columns file: nothing to export")
    rows = np.arange(ds.sizes["time"]) if series is None else series.rows
    inputs = Inputs(ds, rows, series, meta, air_mass)
    product = harp_variables(inputs)
    attrs = {"Conventions": "HARP-1.0", "title": ds.attrs["title"], "source": "no2avk",
             "history": ds.attrs["history"]}
    # harpcollocate takes the time range of a product from these two.
    none = np.empty(0)
    first, last = times.span(inputs.datetime, *((none, none) if series is None else
                                                (series.datetime_start, series.datetime_stop)))
    if np.isfinite(first):
        attrs["datetime_start"], attrs["datetime_stop"] = first, last
    dims = {"time": len(rows), "vertical": LAYERS, "independent_2": 2}
    # Then the texts' lengths and the area's corners.
    dims.update((n, size) for v in product for n, size in zip(v.dims, v.shape) if n not in dims)
    atomic.replace(path, lambda tmp: write_netcdf3(tmp, dims, attrs, product))
