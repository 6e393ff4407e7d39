"""Synthetic satellite products for the comparison's tests: pixels on a
grid around a place, at given overpass times, holding a known column field."""

import netCDF4
import numpy as np

NAME = "stratospheric_NO2_column_number_density"


def field(lat, lon):
    """The known column (molec/cm2): smooth, different at every pixel."""
    return 3.0e15 + 4.0e13 * (lat - 40.0) + 1.5e13 * np.cos(np.radians(lon) * 7.0)


def grid(lat, lon, half_lat=7.0, step=0.17):
    """Pixel centres on a grid of about ``step`` degrees around a place,
    its longitudes widened by the latitude (never exactly on the station)."""
    lats = lat + np.arange(-half_lat, half_lat + 1e-9, step) + 0.013
    wide = min(60.0, half_lat / max(np.cos(np.radians(lat + half_lat)), 0.05))
    lons = lon + np.arange(-wide, wide + 1e-9, step / max(np.cos(np.radians(lat)), 0.2)) + 0.017
    la, lo = np.meshgrid(lats, lons, indexing="ij")
    return la.ravel(), (lo.ravel() + 180.0) % 360.0 - 180.0


def write_satellite(path, overpasses, lat, lon, value=field, extra=(), units="molec/cm2",
                    fill=None, valid=None, **grid_options):
    """A HARP product of one grid of pixels per overpass time (MJD2000);
    ``extra``: (name, dims, units, values) of more variables, ``value`` the
    column of each pixel (lat, lon); ``fill`` and ``valid`` (min, max): the
    column's _FillValue and valid range."""
    la, lo = grid(lat, lon, **grid_options)
    n = len(la) * len(overpasses)
    t = np.repeat(np.asarray(overpasses, dtype=float), len(la))
    # The pixels of one overpass a few seconds apart, as a swath is read.
    t = t + np.tile(np.arange(len(la)) * 1e-8, len(overpasses))
    lat_all, lon_all = np.tile(la, len(overpasses)), np.tile(lo, len(overpasses))
    columns = value(lat_all, lon_all)
    with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.Conventions = "HARP-1.0"
        nc.datetime_start, nc.datetime_stop = float(t.min()), float(t.max())
        nc.createDimension("time", n)
        for name, dims, unit, values in (
                ("datetime", ("time",), "days since 2000-01-01", t),
                ("latitude", ("time",), "degree_north", lat_all),
                ("longitude", ("time",), "degree_east", lon_all),
                (NAME, ("time",), units, columns),
                (NAME + "_uncertainty", ("time",), units, 0.1 * columns), *extra):
            for dim, size in zip(dims, np.shape(values)):
                if dim not in nc.dimensions:
                    nc.createDimension(dim, size)
            var = nc.createVariable(name, "f8", dims, fill_value=fill if name == NAME else None)
            var.units = unit
            if name == NAME and valid is not None:
                var.valid_min, var.valid_max = valid
            var[...] = values
    return t, lat_all, lon_all, columns
