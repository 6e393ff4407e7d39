"""The satellite's pixels for a comparison: HARP products read as they are,
any other file HARP ingests converted by `harpconvert` (with the user's
operations) into an anonymous file in memory, which no stop can leave
behind.  Debian's python3-harp does not load its library, so the
command-line tool does the ingestion.

    >>> UNITS["mol/m2"]
    6.02214076e+19
"""

import os
from typing import NamedTuple

import numpy as np

from .atomic import run_tool
from .input_file import open_input
from .times import from_year_day

VARIABLE = "stratospheric_NO2_column_number_density"
# Factors to molec/cm2 of the units a column comes in.
UNITS = {"molec/cm2": 1.0, "molec/cm^2": 1.0, "molec cm-2": 1.0, "molec/m2": 1e-4,
         "mol/m2": 6.02214076e19, "mol/m^2": 6.02214076e19, "Pmolec/cm2": 1e15,
         "DU": 2.6867e16}


class Pixels(NamedTuple):
    """The usable pixels in ascending time (MJD2000, degrees, molec/cm2),
    and how many of all read each reason left out."""
    datetime: np.ndarray
    latitude: np.ndarray
    longitude: np.ndarray
    value: np.ndarray
    uncertainty: np.ndarray
    read: int
    left_out: dict


def satellite_paths(paths):
    """The files of ``paths``, a folder giving those it holds by name, each
    once (not opened)."""
    files = []
    for path in paths:
        if os.path.isdir(path):
            inside = sorted(os.path.join(path, n) for n in os.listdir(path)
                            if not n.startswith("."))
            if not inside:
                raise ValueError(f"{path}: no satellite file in this folder")
            files += inside
        else:
            files.append(path)
    # A file given twice (itself and in its folder) counts once.
    return list({os.path.realpath(p): p for p in reversed(files)}.values())[::-1]


def satellite_files(paths):
    """satellite_paths, each refused at once when it is no regular file that
    can be read."""
    files = satellite_paths(paths)
    for path in files:
        open_input(path).close()
    return files


# The pixels' time and place as they are read; HARP derives them so from
# what a product holds (a satellite's ingestion gives datetime_start and
# datetime_length in seconds since 2010, for example).
PLACE_AND_TIME = {"datetime": "days since 2000-01-01", "latitude": "degree_north",
                  "longitude": "degree_east"}


def _harp_netcdf(path):
    """Whether the file is a HARP product in netCDF with the pixels' time
    and place as they are read (so read without conversion)."""
    import netCDF4
    with open_input(path) as f:
        if f.read(4)[:3] not in (b"CDF", b"\x89HD"):
            return False
    try:
        with netCDF4.Dataset(path) as nc:
            return str(getattr(nc, "Conventions", "")).startswith("HARP-") and all(
                name in nc.variables and getattr(nc[name], "units", None) == units
                for name, units in PLACE_AND_TIME.items())
    except OSError:
        return False


def _column_unit(path, var):
    """The factor to molec/cm2 of a column (or its uncertainty) of one value
    a pixel; ValueError for another shape or unit."""
    if var.dimensions != ("time",):
        raise ValueError(f"{path}: {var.name} {{{', '.join(var.dimensions)}}}, not one "
                         "column a pixel {time}")
    units = getattr(var, "units", "")
    if units not in UNITS:
        raise ValueError(f"{path}: {var.name} in {units!r}, not a unit of a column "
                         f"({', '.join(UNITS)})")
    return UNITS[units]


def _read(path, variable, fd=None):
    import netCDF4
    with netCDF4.Dataset(path if fd is None else f"/proc/self/fd/{fd}") as nc:
        nc.set_auto_maskandscale(False)
        if variable not in nc.variables:
            raise ValueError(f"{path}: no variable {variable} (--satellite-variable names "
                             "another)")
        error = f"{variable}_uncertainty"
        factor = {name: _column_unit(path, nc[name]) for name in (variable, error)
                  if name in nc.variables}
        var = nc[variable]
        for name in ("datetime", "latitude", "longitude"):
            if name not in nc.variables or nc[name].dimensions != ("time",):
                raise ValueError(f"{path}: no {name} {{time}} of the pixels")
        got = {name: np.asarray(nc[name][...], dtype=np.float64) for name in
               ("datetime", "latitude", "longitude")}
        _check_times(path, got["datetime"])
        value = np.asarray(var[...], dtype=np.float64)
        got["uncertainty"] = np.full(len(value), np.nan)
        if error in factor:
            u = np.asarray(nc[error][...], dtype=np.float64)
            u[u == float(getattr(nc[error], "_FillValue", np.nan))] = np.nan
            got["uncertainty"] = u * factor[error]
        fill = float(getattr(var, "_FillValue", np.nan))
        lo, hi = (float(getattr(var, k, np.nan)) for k in ("valid_min", "valid_max"))
        missing = np.isnan(value)
        flagged = value == fill
        outside = ~missing & ~flagged & ((value < lo) | (value > hi))
        good = ~(missing | flagged | outside) & np.isfinite(got["datetime"])
        counts = {"without it": int(missing.sum()), "flagged": int(flagged.sum()),
                  "outside its valid range": int(outside.sum())}
        got["value"] = value
        if not good.all():
            got = {k: v[good] for k, v in got.items()}
        got["value"] *= factor[variable]
        return got, len(value), counts


def _check_times(path, t):
    """Refuse a pixel time no satellite has (a product in seconds labelled
    days, for example), which nothing could pair."""
    years = from_year_day(np.array([1900.0, 2101.0]), 1.0)
    with np.errstate(invalid="ignore"):
        odd = np.flatnonzero(np.isfinite(t) & ((t < years[0]) | (t >= years[1])))
    if len(odd):
        x = float(t[odd[0]])
        hint = ", which looks like seconds" if years[0] <= x / 86400 < years[1] else ""
        raise ValueError(f"{path}: pixel {odd[0] + 1} at datetime {x:g} days since "
                         f"2000-01-01, no time from 1900 to 2100{hint}")


def _convert(path, variable, operations):
    """The pixels of a file HARP ingests, through harpconvert into memory."""
    derive = [f"derive({name} {{time}} [{units}])" for name, units in PLACE_AND_TIME.items()]
    keep = f"keep(datetime*, latitude*, longitude*, {variable}*)"
    steps = ";".join(filter(None, [operations, *derive, keep]))
    fd = os.memfd_create("no2avk-satellite", os.MFD_CLOEXEC)
    try:
        try:
            done = run_tool(["harpconvert", "-a", steps, path, f"/proc/self/fd/{fd}"],
                            pass_fds=[fd])
        except FileNotFoundError:
            raise ValueError(f"{path}: harpconvert, which converts it, is not installed "
                             "(Debian package harp)") from None
        if done.returncode != 0:
            why = " ".join((done.stderr or done.stdout).split()).removeprefix("ERROR: ")
            raise ValueError(f"{path}: harpconvert: {why or f'status {done.returncode}'}")
        return _read(path, variable, fd)
    finally:
        os.close(fd)


def read_satellite(paths, variable=VARIABLE, operations=None):
    """Pixels of the satellite files (see satellite_files): HARP netCDF
    products as they are, others (or all, given ``operations``) converted
    by harpconvert."""
    parts, read, left_out = [], 0, {}
    for path in paths:
        direct = operations is None and _harp_netcdf(path)
        got, n, counts = _read(path, variable) if direct else _convert(path, variable,
                                                                       operations)
        parts.append(got)
        read += n
        left_out = {k: left_out.get(k, 0) + v for k, v in counts.items()}
    joined = parts[0] if len(parts) == 1 else \
        {k: np.concatenate([p[k] for p in parts]) for k in parts[0]}
    if not (np.diff(joined["datetime"]) >= 0).all():
        order = np.argsort(joined["datetime"], kind="stable")
        joined = {k: v[order] for k, v in joined.items()}
    return Pixels(**joined, read=read, left_out=left_out)
