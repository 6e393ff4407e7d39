"""A GEOMS archive file (what ``no2avk.py geoms`` writes, HDF5 or HDF4) as
an xarray.Dataset: ``open_geoms``.

Every variable keeps its GEOMS name and VAR_* attributes, its dimensions
are the names of its VAR_DEPEND, its fill value reads as NaN, ``units`` and
``long_name`` come from VAR_UNITS and VAR_DESCRIPTION; DATETIME has the
indexed coordinate ``time`` (datetime64) beside it.  The file is read whole
and closed, so that the next delivery can replace it.  Not xarray's engines:
Debian's netCDF library (4.9.0) dies (status 139) on the fixed-length
strings of CLOUD.CONDITIONS; h5netcdf leaves the dimensions nameless.
"""

import os
import warnings

import numpy as np

HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"
HDF4_SIGNATURE = b"\x0e\x03\x13\x01"
SUFFIXES = (".h5", ".hdf")
TEMPLATE_PREFIX = "GEOMS-TE-"
# VAR_UNITS of a time, and the same time as xarray's convention spells it.
MJD2K = "MJD2K"
MJD2K_UNITS = "days since 2000-01-01 00:00:00"
_EPOCH = np.datetime64("2000-01-01T00:00:00", "ns")
_US_PER_DAY = 86_400 * 10**6
# Days that datetime64[ns] holds (1679 to 2260), with a margin.
_DAYS_HELD = (-117_000.0, 95_000.0)


def mjd2k_to_datetime64(days):
    """MJD2K days (UTC) as datetime64[ns], to the microsecond (a double of
    MJD2K from 1900 to 2100 is finer than 1 us, not 0.1 us); NaT for NaN and
    a day outside 1679 to 2260, which datetime64[ns] cannot hold.

    >>> mjd2k_to_datetime64([0.0, 4763.27083, -0.5, np.nan, 1e5])
    array(['2000-01-01T00:00:00.000000000', '2013-01-15T06:29:59.712000000',
           '1999-12-31T12:00:00.000000000',                           'NaT',
                                     'NaT'], dtype='datetime64[ns]')
    """
    days = np.asarray(days, dtype=np.float64)
    good = np.isfinite(days) & (days > _DAYS_HELD[0]) & (days < _DAYS_HELD[1])
    days = np.where(good, days, 0.0)
    # Whole days and the fraction apart, so that no product is coarser than 1 us.
    whole = np.floor(days)
    us = (whole.astype(np.int64) * _US_PER_DAY
          + np.rint((days - whole) * _US_PER_DAY).astype(np.int64))
    return np.where(good, _EPOCH + us.astype("timedelta64[us]"), np.datetime64("NaT"))


def dimension_names(depend, shape):
    """The dimensions of a variable from its VAR_DEPEND, with the shape they
    leave: a CONSTANT of one value is dropped (the variable is a scalar),
    and a name given twice (a matrix on ALTITUDE;ALTITUDE) gets "_2".

    >>> dimension_names("DATETIME;ALTITUDE", (8, 60))
    (('DATETIME', 'ALTITUDE'), (8, 60))
    >>> dimension_names("CONSTANT", (1,))
    ((), ())
    >>> dimension_names("DATETIME;ALTITUDE;ALTITUDE", (8, 60, 60))
    (('DATETIME', 'ALTITUDE', 'ALTITUDE_2'), (8, 60, 60))
    >>> dimension_names("DATETIME", (8, 60))
    Traceback (most recent call last):
    ValueError: VAR_DEPEND 'DATETIME' names 1 dimension(s) for an array of 2
    """
    names = [n.strip() for n in depend.split(";")] if depend.strip() else []
    if len(names) != len(shape):
        raise ValueError(f"VAR_DEPEND {depend!r} names {len(names)} dimension(s) for an "
                         f"array of {len(shape)}")
    dims, sizes = [], []
    for name, size in zip(names, shape):
        if name == "CONSTANT" and size == 1:
            continue
        base, k = name, 1
        while name in dims:
            k += 1
            name = f"{base}_{k}"
        dims.append(name)
        sizes.append(size)
    return tuple(dims), tuple(sizes)


def _text(value):
    return value.decode("latin-1") if isinstance(value, (bytes, np.bytes_)) else str(value)


def _attribute(value):
    """An attribute as Python text or number (a list of them if several)."""
    if isinstance(value, np.ndarray) and value.size != 1:
        return [_attribute(v) for v in value.ravel()]
    value = value.ravel()[0] if isinstance(value, np.ndarray) else value
    return _text(value) if isinstance(value, (bytes, np.bytes_)) else (
        value.item() if isinstance(value, np.generic) else value)


def hdf_kind(path):
    """"hdf5", "hdf4" or None, from the file's first bytes (an HDF5 file may
    start after a user block of 512 bytes or a power of two above)."""
    try:
        with open(path, "rb") as f:
            if f.read(4) == HDF4_SIGNATURE:
                return "hdf4"
            size, offset = os.fstat(f.fileno()).st_size, 0
            while offset + 8 <= size:
                f.seek(offset)
                if f.read(8) == HDF5_SIGNATURE:
                    return "hdf5"
                offset = 512 if offset == 0 else 2 * offset
    except OSError:
        pass
    return None


def _read_hdf5(path, keep):
    """The global attributes and the (name, values, attributes) of the
    datasets that ``keep`` takes, in the file's order."""
    import h5py

    with h5py.File(path, "r") as f:
        return {k: _attribute(v) for k, v in f.attrs.items()}, [
            (name, f[name][()], {k: _attribute(v) for k, v in f[name].attrs.items()})
            for name in filter(keep, f) if isinstance(f[name], h5py.Dataset)]


def _read_hdf4(path, keep):
    from pyhdf.SD import SD, SDC

    def text(value):
        # The writer stores an empty attribute as a single blank (HDF4 holds none empty).
        return "" if (value := _attribute(value)) == " " else value

    sd = SD(os.fspath(path), SDC.READ)
    try:
        attrs, variables = {k: text(v) for k, v in sd.attributes().items()}, []
        # In the order written (the last of each dataset's facts is its index).
        facts = sd.datasets()
        for name in filter(keep, sorted(facts, key=lambda name: facts[name][3])):
            data = sd.select(name)
            try:
                var_attrs = {k: text(v) for k, v in data.attributes().items()}
                with warnings.catch_warnings():
                    # pyhdf's own call for characters, harmless.
                    warnings.filterwarnings("ignore", "The NPY_CHAR", DeprecationWarning)
                    values = np.asarray(data.get())
            finally:
                data.endaccess()
            if values.dtype == np.dtype("S1") and values.ndim >= 1:
                # Text as characters: the last axis joined back into values.
                values = np.ascontiguousarray(values).view(f"S{values.shape[-1]}")[..., 0]
            variables.append((name, values, var_attrs))
    finally:
        sd.end()
    return attrs, variables


_READERS = {"hdf5": _read_hdf5, "hdf4": _read_hdf4}


def _variable(values, attrs):
    """(dims, values, attrs) of one GEOMS variable as xarray holds it."""
    dims, shape = dimension_names(str(attrs.get("VAR_DEPEND", "")), values.shape)
    values = values.reshape(shape)
    fill = attrs.get("VAR_FILL_VALUE")
    if values.dtype.kind == "O":
        values = np.array([_text(v) for v in values.ravel()], dtype=str).reshape(values.shape)
    elif values.dtype.kind == "S":
        values = np.char.decode(values, "latin-1")
    elif values.dtype.kind != "U" and isinstance(fill, (int, float)) \
            and not isinstance(fill, bool):
        missing = values == fill
        if missing.any():
            # In place: the array is this reader's own, just read.
            values = values if values.dtype.kind == "f" else values.astype(np.float64)
            values[missing] = np.nan
    units = attrs.get("VAR_UNITS", "")
    out = {"units": MJD2K_UNITS if units == MJD2K else units} if units else {}
    if attrs.get("VAR_DESCRIPTION"):
        out["long_name"] = attrs["VAR_DESCRIPTION"]
    return dims, values, out | attrs


def geoms_to_dataset(attrs, variables):
    """The dataset of a GEOMS file's global attributes and its variables
    ((name, values, attributes), in the file's order, values as read):
    the variables in the order of DATA_VARIABLES, then any it omits.

    >>> ds = geoms_to_dataset(
    ...     {"DATA_VARIABLES": "DATETIME;ALTITUDE;X"},
    ...     [("X", np.array([[1.0, -900000.0]]),
    ...       {"VAR_DEPEND": "DATETIME;ALTITUDE", "VAR_UNITS": "1",
    ...        "VAR_FILL_VALUE": -900000.0}),
    ...      ("ALTITUDE", np.array([0.5, 1.5]), {"VAR_DEPEND": "ALTITUDE"}),
    ...      ("DATETIME", np.array([4763.5]),
    ...       {"VAR_DEPEND": "DATETIME", "VAR_UNITS": "MJD2K"})])
    >>> ds["X"].values.tolist(), ds["X"].dims
    ([[1.0, nan]], ('DATETIME', 'ALTITUDE'))
    >>> str(ds["time"].values[0]), ds["DATETIME"].attrs["units"]
    ('2013-01-15T12:00:00.000000000', 'days since 2000-01-01 00:00:00')
    """
    import xarray as xr

    listed = [n for n in str(attrs.get("DATA_VARIABLES", "")).split(";") if n]
    rank = {name: i for i, name in enumerate(listed)}
    sizes, data = {}, {}
    for name, values, a in sorted(variables, key=lambda v: rank.get(v[0], len(rank))):
        dims, values, a = _variable(values, a)
        # A name met again with another size (two INDEPENDENT axes of 2 and
        # 3) is that name and the size.
        renamed = []
        for dim, size in zip(dims, values.shape):
            if sizes.setdefault(dim, size) != size:
                dim = f"{dim}_{size}"
                sizes.setdefault(dim, size)
            renamed.append(dim)
        data[name] = xr.Variable(tuple(renamed), values, a)
    ds = xr.Dataset(data, attrs=dict(attrs))
    # Coordinates: the variables that name their own dimension.
    ds = ds.set_coords([name for name in ds.data_vars if ds[name].dims == (name,)])
    time = ds.variables.get("DATETIME")
    if time is not None and time.attrs.get("VAR_UNITS") == MJD2K and time.ndim == 1:
        ds = ds.assign_coords(time=xr.Variable(
            time.dims, mjd2k_to_datetime64(time.values),
            {"standard_name": "time", "long_name": "DATETIME as a date and time (UTC)"}))
        if time.dims != ("time",):
            ds = ds.set_xindex("time")
    return ds


def open_geoms(path, drop_variables=None):
    """The GEOMS file at ``path`` (HDF5 or HDF4, told by its first bytes)
    as an xarray.Dataset, read whole (see the module's docstring); the
    variables of ``drop_variables`` are not read."""
    path = os.fspath(path)
    if (kind := hdf_kind(path)) is None:
        if not os.path.exists(path):
            raise FileNotFoundError(2, "No such file or directory", path)
        raise ValueError(f"{path}: not an HDF5 or HDF4 file")
    skip = set([drop_variables] if isinstance(drop_variables, str) else drop_variables or ())
    attrs, variables = _READERS[kind](path, lambda name: name not in skip)
    try:
        ds = geoms_to_dataset(attrs, variables)
    except ValueError as e:
        raise ValueError(f"{path}: {e}") from None
    ds.encoding["source"] = path
    return ds


def is_geoms_file(path):
    """True for a path ending in .h5 or .hdf whose DATA_TEMPLATE is a GEOMS
    template; never raises."""
    try:
        path = os.fspath(path)
        if not path.lower().endswith(SUFFIXES) or not os.path.isfile(path):
            return False
        attrs, _ = _READERS[hdf_kind(path)](path, lambda name: False)
    except Exception:   # no path, not HDF, a damaged file, or its library absent: not ours
        return False
    return _text(attrs.get("DATA_TEMPLATE", "")).startswith(TEMPLATE_PREFIX)
