"""The sub-commands that deliver a station's data: `geoms`, `geoms-template`
and the `--columns` options of `harp`."""

import argparse
import os
import sys
import time

import numpy as np

from . import air_mass, atomic, delivery_checks, geoms, matching, pairing, times
from .columns import read_columns
from .metadata import read_metadata
from .version import VERSION

# The calendar periods of --per, as NumPy date units.
PERIODS = {"year": "datetime64[Y]", "month": "datetime64[M]"}
PROG = "no2avk.py"
PROCESSOR = f"no2avk {VERSION}"
# The Debian packages of the modules only these commands import.
DEBIAN_PACKAGES = {name: f"Debian package python3-{package}" for name, package in (
    ("h5py", "h5py"), ("pyhdf", "hdf4"), ("astropy", "astropy"), ("erfa", "erfa"))}


def add_parsers(sub):
    """Add `geoms` and `geoms-template` to the sub-command parsers."""
    gp = sub.add_parser("geoms", help="write the results and the station's columns as a "
                                      "GEOMS file for the network archive (HDF5 or HDF4)")
    add_directory(gp)
    add_columns_options(gp, required=True)
    gp.add_argument("--metadata", required=True, metavar="META.toml",
                    help="the station's GEOMS metadata (see geoms-template)")
    gp.add_argument("-o", "--output", metavar="OUT",
                    help="file to write (default: the network's file name, in the current "
                         "folder)")
    gp.add_argument("--hdf4", action="store_true", help="write HDF4 instead of HDF5")
    air_mass.add_options(gp, area=False)
    gp.add_argument("--per", choices=PERIODS, metavar="year|month",
                    help="one file per calendar year or month (UTC) that holds measurements, "
                         "each under the network's name, in the current folder (not with -o)")
    gp.add_argument("--only", metavar="YYYY|YYYY-MM", type=_period,
                    help="with --per: write the file of this one year or month only, and "
                         "leave the others as they are")
    sub.add_parser("geoms-template", help="print a metadata file for `geoms` to fill in")


def add_directory(parser):
    parser.add_argument("directory", nargs="?", default=".", metavar="DIR",
                        help="folder holding the two result files (default: .)")


def _period(text):
    try:
        return np.datetime64(text, "Y" if len(text) == 4 else "M"), text
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a year (YYYY) or a month "
                                         "(YYYY-MM)") from None


def _number(what, inside):
    """An option's number, refused unless ``inside(value)`` (NaN never is)."""
    def parse(text):
        try:
            value = float(text)
        except ValueError:
            value = float("nan")
        if not inside(value):
            raise argparse.ArgumentTypeError(f"{text!r} is not {what}")
        return value
    return parse


def add_columns_options(parser, required=False):
    parser.add_argument("--columns", required=required, metavar="FILE",
                        help="the station's retrieved columns (year, day, column, random, "
                             "systematic, ...), one row per measurement")
    parser.add_argument("--only-matched", action="store_true",
                        help="keep just the measurements found in both the results and the "
                             "columns (default: any row without a partner is an error)")
    seconds = _number("a number of seconds above 0 and below a day", lambda v: 0.0 < v < 86400.0)
    zenith = _number("a solar zenith angle from 0 to 180 degrees", lambda v: 0.0 <= v <= 180.0)
    parser.add_argument("--pair-within", type=seconds, metavar="SECONDS",
                        help="a columns row pairs with the result nearest in time, at most "
                             f"this far (default: {matching.PAIR_WITHIN_S:g} s; the results "
                             "print the day to 0.864 s)")
    parser.add_argument("--sza-range", type=zenith, nargs=2, metavar=("MIN", "MAX"),
                        help="solar zenith angles (degrees) a measurement may have (default: "
                             f"{delivery_checks.SZA_WINDOW[0]:g} to "
                             f"{delivery_checks.SZA_WINDOW[1]:g}, the twilight of a "
                             "zenith-sky instrument); a time outside it is refused")


def pairing_options(args):
    """The keyword arguments of pairing.pair that the command line gives."""
    given = {"within_s": args.pair_within,
             "sza_range": None if args.sza_range is None else tuple(args.sza_range)}
    return {key: value for key, value in given.items() if value is not None}


def check_options(args):
    """Refuse, before any work, options that do not go together."""
    if getattr(args, "per", None) is not None and args.output is not None:
        raise ValueError(f"-o {args.output}: --per {args.per} names each file by the "
                         "network's rule, in the current folder; leave out -o")
    only = getattr(args, "only", None)
    if only is not None:
        kind = "year" if len(only[1]) == 4 else "month"
        if args.per != kind:
            raise ValueError(f"--only {only[1]}: a {kind}, which needs --per {kind}")
    if getattr(args, "sza_range", None) is not None and args.sza_range[0] >= args.sza_range[1]:
        raise ValueError(f"--sza-range {args.sza_range[0]:g} {args.sza_range[1]:g}: expected "
                         "MIN below MAX")


def read_inputs(args):
    """(columns, metadata), None for what the command was not given; read in
    this order, so that a fault in the columns is the one reported."""
    return tuple(None if getattr(args, key, None) is None else read(getattr(args, key))
                 for key, read in (("columns", read_columns), ("metadata", read_metadata)))


def periods(when, per):
    """The slices of an ascending series of times (datetime64) that fall in
    one calendar year or month (UTC).

    >>> periods(np.array(["2013-01-15", "2013-02-09", "2014-01-01"], "datetime64[ms]"), "year")
    [slice(0, 2, None), slice(2, 3, None)]
    """
    period = when.astype(PERIODS[per]).astype(np.int64)
    cuts = [0, *(np.flatnonzero(np.diff(period)) + 1).tolist(), len(period)]
    return [slice(a, b) for a, b in zip(cuts[:-1], cuts[1:])]


def _job(args, ds, series, meta):
    """(path, write, room) of the GEOMS file of a paired series."""
    variables = geoms.variables(ds, series, meta, args.scattering_altitude)
    start, stop = times.span(series.datetime, series.datetime_start, series.datetime_stop)
    path = geoms.file_name(meta, start, stop, args.hdf4) if args.output is None else args.output
    attrs = geoms.global_attributes(meta, variables, start, stop, os.path.basename(path),
                                    PROCESSOR)
    write = geoms.write_hdf4 if args.hdf4 else geoms.write_hdf5
    return path, lambda tmp: write(tmp, attrs, variables), \
        geoms.file_bytes(attrs, variables, args.hdf4)


def write_geoms(args, ds, columns, meta, kernel_path):
    """Write the GEOMS file, or with ``args.per`` one per calendar period
    (``args.only``: that one period's), all or none; returns their paths."""
    series = pairing.pair(ds, columns, kernel_path, meta["ALTITUDE_INSTRUMENT"],
                          args.only_matched, **pairing_options(args))
    if len(series.rows) == 0:
        raise ValueError("no measurements to deliver: a GEOMS file needs at least one")
    if not np.isfinite(series.datetime).all():
        raise ValueError("a paired measurement has no time")      # matching needs one
    if args.per is None:
        return atomic.replace_all([_job(args, ds, series, meta)])
    when = ds["time"].values[series.rows]
    parts = periods(when, args.per)
    if args.only is not None:
        parts = [p for p in parts if when[p.start].astype(PERIODS[args.per]) == args.only[0]]
        if not parts:
            raise ValueError(f"--only {args.only[1]}: no measurement to deliver in "
                             f"{args.only[1]}")
    # One period's variables at a time: made, written and let go.
    return atomic.replace_all(
        (_job(args, ds, series.take(np.arange(p.start, p.stop)), meta) for p in parts),
        written=_progress(len(parts)))


def _progress(total):
    """On a terminal, a line that counts the files written, for a run that
    takes more than a second; the names are printed once all are in place."""
    start, shown, done = time.monotonic(), sys.stderr.isatty(), []

    def written(path):
        done.append(path)
        if shown and time.monotonic() - start > 1.0:
            end = "\r\033[K" if len(done) == total else ""
            print(f"\r{PROG}: {len(done)} of {total} files written, the last "
                  f"{os.path.basename(path)}", end=end, file=sys.stderr, flush=True)
    return written
