"""The `compare` command: the station's columns beside a satellite's,
collocated on the sounded air mass, paired by local solar day, adjusted to
the overpass time by the station's photochemical model (docs/compare.md)."""

import argparse

import numpy as np

from . import air_mass, atomic, geoms_command, times
from .air_mass_dataset import centres
from .delivery_checks import stamp
from .collocation import collocate, local_day
from .diurnal import factors, read_diurnal
from .netcdf3 import write_netcdf3
from .pairing import pair
from .quantities import PETA, enumeration
from .satellite import VARIABLE, read_satellite, satellite_files
from .variable import Variable

SEASONS = ("DJF", "MAM", "JJA", "SON")
TWILIGHTS = ("sunrise", "sunset")


def add_parser(sub):
    p = sub.add_parser("compare", help="pair the station's columns with a satellite's on the "
                                       "sounded air mass, side by side in a HARP file")
    p.add_argument("directory", metavar="DIR", help="folder holding the two result files")
    geoms_command.add_columns_options(p, required=True)
    p.add_argument("satellite", nargs="+", metavar="SATELLITE",
                   help="satellite files (HARP products or any file HARP ingests), or folders")
    p.add_argument("-o", "--output", required=True, metavar="PAIRS.nc", help="file to write")
    p.add_argument("--metadata", metavar="META.toml", help="the station's GEOMS metadata")
    p.add_argument("--plot", metavar="FIGURE.png", help="also draw the comparison")
    p.add_argument("--satellite-variable", default=VARIABLE, metavar="NAME",
                   help=f"the satellite's column (default: {VARIABLE})")
    p.add_argument("--satellite-operations", metavar="OPS",
                   help="HARP operations applied as harpconvert ingests each file")
    p.add_argument("--twilight", choices=("sunrise", "sunset", "both"), default="both",
                   help="the twilights to pair (default: both, each its own pair)")
    p.add_argument("--distance", type=_km, metavar="KM", help="pixels within KM of the air mass, not in its area")
    p.add_argument("--diurnal", metavar="FILE", help="the station's model column through the "
                   "day (year, day, molec/cm2): adjusts the columns to the overpass time")
    air_mass.add_options(p)


def _km(text):
    try:
        if 0 < float(text) < 20000:
            return float(text)
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"{text!r} is not a distance in km above 0")


def _range(t):
    return " to ".join(stamp(float(x))[:10] for x in (np.nanmin(t), np.nanmax(t)))


def _box(lat, lon):
    return (f"latitude {np.nanmin(lat):.2f} to {np.nanmax(lat):.2f}, "
            f"longitude {np.nanmin(lon):.2f} to {np.nanmax(lon):.2f}")


def run(args, ds, columns, meta, kernel_path):
    """Pair, write PAIRS.nc (and the figure) and print the summary."""
    if args.plot is not None:
        atomic.check_output(args.plot)
    satellites = satellite_files(args.satellite)
    table = None if args.diurnal is None else read_diurnal(args.diurnal)
    altitude = 0.0 if meta is None else meta["ALTITUDE_INSTRUMENT"]
    series = pair(ds, columns, kernel_path, altitude, args.only_matched,
                  **geoms_command.pairing_options(args))
    flags = ds["twilight"].values[series.rows]
    keep = np.flatnonzero(flags >= 0 if args.twilight == "both"
                          else flags == TWILIGHTS.index(args.twilight))
    series = series.take(keep)
    lat, lon, lat_b, lon_b = centres(ds.isel(time=series.rows), series.solar_zenith,
                                     series.solar_azimuth, args.scattering_altitude,
                                     args.air_mass_width)
    pixels = read_satellite(satellites, args.satellite_variable,
                            args.satellite_operations)
    left_out = ", ".join(f"{n} {why}" for why, n in pixels.left_out.items())
    if not len(pixels.datetime):
        raise ValueError(f"no usable satellite pixel: {pixels.read} read, {left_out}")
    station_lon = float(ds["longitude"])
    days = local_day(series.datetime, station_lon)
    pixel_days = local_day(pixels.datetime, station_lon)
    order = slice(None) if (np.diff(pixel_days) >= 0).all() else \
        np.argsort(pixel_days, kind="stable")
    near = np.searchsorted(pixel_days[order], days).clip(0, max(len(pixel_days) - 1, 0))
    if not len(pixel_days) or not (pixel_days[order][near] == days).any():
        raise ValueError(f"no satellite pixel on a local day of a station measurement: the "
                         f"station {_range(series.datetime) if len(days) else 'none'}, the "
                         f"satellite {_range(pixels.datetime) if len(pixel_days) else 'none'}")
    found = collocate(days, (lat, lon), (lat_b, lon_b), pixel_days[order],
                      (pixels.latitude[order], pixels.longitude[order]),
                      (pixels.datetime[order], pixels.value[order],
                       pixels.uncertainty[order]), args.distance)
    if not len(found.measurement):
        raise ValueError(f"no satellite pixel {'inside a sounded area' if args.distance is None else f'within {args.distance:g} km of an air mass'} "
                         f"on its local day: the station's air masses {_box(lat, lon)}, the "
                         f"satellite's pixels {_box(pixels.latitude, pixels.longitude)}")
    i = found.measurement
    measured = series.datetime[i]
    factor = np.ones(len(i)) if table is None else factors(table, found.datetime, measured)
    column = series.columns.column[i]
    adjusted = column * factor
    difference = found.mean - adjusted
    rows = series.rows[i]
    variables = _variables(ds, series, i, rows, found, factor, adjusted, difference, lat, lon)
    attrs = {"Conventions": "HARP-1.0", "source": "no2avk", "title": "station and satellite "
             "columns, pair by pair", "history": ds.attrs["history"],
             "datetime_start": float(measured.min()), "datetime_stop": float(measured.max()),
             "diurnal_adjustment": "none: the station's columns as measured" if table is None
             else f"model column at the overpass over at the measurement, from {args.diurnal}",
             "satellite_files": " ".join(args.satellite),
             "satellite_pixels": f"{pixels.read} read, {left_out} left out"}
    jobs = [(args.output, lambda tmp: write_netcdf3(tmp, {"time": len(i)}, attrs, variables), 0)]
    if args.plot is not None:
        fig = figure(found.mean, adjusted, measured, difference / adjusted, flags[keep][i])
        jobs.append((args.plot, lambda tmp: fig.savefig(tmp, format="png", dpi=100), 0))
    atomic.replace_all(jobs)
    print(f"{pixels.read} satellite pixels read, {left_out} left out; {len(i)} pairs" + ("" if table is None else
                               f", {int(np.isnan(factor).sum())} without a model factor"))
    print(summary(flags[keep][i], measured, difference, adjusted))


def _variables(ds, series, i, rows, found, factor, adjusted, difference, lat, lon):
    cols, T, M = series.columns, ("time",), "molec/cm2"
    name = "stratospheric_NO2_column_number_density"
    table = [
        ("datetime", MJD := "days since 2000-01-01", "the station's measurement (UTC)",
         series.datetime[i]),
        ("satellite_datetime", MJD, "mean time of the pair's pixels (UTC)", found.datetime),
        ("time_difference", "h", "satellite minus station time",
         (found.datetime - series.datetime[i]) * 24.0),
        ("latitude", "degree_north", "the sounded air mass", lat[i]),
        ("longitude", "degree_east", "the sounded air mass", lon[i]),
        (name, M, "the station's column as measured", cols.column[i]),
        (f"{name}_uncertainty_random", M, "its random uncertainty (1 sigma)", cols.random[i]),
        (f"{name}_uncertainty_systematic", M, "its systematic uncertainty (1 sigma)",
         cols.systematic[i]),
        (f"{name}_adjusted", M, "the station's column at the overpass time", adjusted),
        ("diurnal_factor", None, "model at the overpass over model at the measurement "
         "(NaN: the table does not bracket both within an hour)", factor),
        (f"satellite_{name}", M, "mean of the pair's pixels", found.mean),
        (f"satellite_{name}_std", M, "standard deviation of the pixels (NaN of one)",
         found.std),
        (f"satellite_{name}_uncertainty", M, "mean uncertainty of the pixels",
         found.uncertainty),
        ("satellite_pixel_count", None, "pixels of the pair", found.count),
        ("satellite_distance", "km", "mean distance of the pixels from the air mass",
         found.distance),
        ("difference", M, "satellite minus adjusted station column", difference),
        ("relative_difference", "%", "difference over the adjusted station column",
         100.0 * difference / adjusted),
        ("index", None, "zero-based record of the measurement in the result files",
         rows.astype(np.int32))]
    out = [Variable(n, T, u, {"description": d}, np.asarray(v)) for n, u, d, v in table]
    out.append(Variable("twilight", T, None, {"description": "the station's twilight",
                                              **enumeration(TWILIGHTS)},
                        ds["twilight"].values[rows].astype(np.int8)))
    for n, u, v in (("sensor_latitude", "degree_north", ds["latitude"]),
                    ("sensor_longitude", "degree_east", ds["longitude"])):
        out.append(Variable(n, (), u, {"description": "the station"}, np.asarray(float(v))))
    return out


def summary(flags, measured, difference, adjusted):
    """The console's table: pairs, median difference and its spread (half
    the 16-84 % range), in Pmolec cm-2 and %, by twilight and season."""
    month = (times.EPOCH + (measured * 864e5).astype("timedelta64[ms]")).astype(
        "datetime64[M]").astype(np.int64) % 12
    season = (month + 1) // 3 % 4
    lines = [f"{'':8} {'pairs':>6} {'median':>8} {'spread':>8} {'median':>8} {'spread':>8}",
             f"{'':8} {'':>6} {'Pmolec cm-2':>17} {'%':>17}"]
    groups = [("all", np.ones(len(flags), bool))] + [
        (t, flags == k) for k, t in enumerate(TWILIGHTS)] + [
        (s, season == k) for k, s in enumerate(SEASONS)]
    for label, where in groups:
        d = difference[where & np.isfinite(difference)]
        r = 100.0 * d / adjusted[where & np.isfinite(difference)]
        cells = [f"{v:8.3f}" for x in (d / PETA, r) for v in
                 (np.median(x), np.diff(np.percentile(x, [16, 84]))[0] / 2)] if len(d) else \
            [f"{'-':>8}"] * 4
        lines.append(f"{label:8} {len(d):6d} " + " ".join(cells))
    return "\n".join(lines)


def figure(satellite, station, measured, relative, flags):
    """Scatter with the 1:1 line, the relative difference in time, and the
    monthly median by twilight."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.dates import ConciseDateFormatter
    from matplotlib.figure import Figure

    fig = Figure(figsize=(13, 4.2), layout="constrained")
    FigureCanvasAgg(fig)
    a, b, c = fig.subplots(1, 3)
    when = times.EPOCH + (measured * 864e5).astype("timedelta64[ms]")
    month = when.astype("datetime64[M]").astype(np.int64) % 12 + 1
    top = np.fmax.reduce(np.r_[satellite, station], initial=0.0) / PETA
    a.plot([0, top], [0, top], color="0.5", linewidth=0.8, label="1:1")
    for k, (label, colour) in enumerate(zip(TWILIGHTS, ("tab:orange", "tab:blue"))):
        on = (flags == k) & np.isfinite(relative)
        a.scatter(station[on] / PETA, satellite[on] / PETA, s=8, color=colour, label=label)
        b.scatter(when[on], 100 * relative[on], s=8, color=colour, label=label)
        medians = [np.nanmedian(100 * relative[on & (month == m)]) if (on & (month == m)).any()
                   else np.nan for m in range(1, 13)]
        c.plot(range(1, 13), medians, "o-", color=colour, label=label)
    a.set(xlabel="station (Pmolec cm-2)", ylabel="satellite (Pmolec cm-2)")
    b.set(ylabel="satellite - station (%)")
    b.xaxis.set_major_formatter(ConciseDateFormatter(b.xaxis.get_major_locator()))
    c.set(xlabel="month", ylabel="median satellite - station (%)", xticks=range(1, 13))
    for ax in (a, b, c):
        ax.legend(fontsize="small")
    return fig
