"""The sub-commands that deliver a station's data: `geoms`, which writes the
archive's GEOMS file, `geoms-template`, which prints a metadata file to fill
in, and the `--columns` options of `harp`."""

import os
import sys
import warnings

import numpy as np

from . import geoms, geoms_variables, pairing, solar
from .columns import read_columns
from .metadata import read_metadata, template

# The tool's version (CMakeLists.txt, project VERSION): the processor named
# in every GEOMS file.
VERSION = "1.0.0"
PROCESSOR = f"no2avk {VERSION}"
# The Debian packages of the modules only these commands import.
DEBIAN_PACKAGES = {
    "h5py": "Debian package python3-h5py",
    "pyhdf": "Debian package python3-hdf4",
    "astropy": "Debian package python3-astropy",
    "erfa": "Debian package python3-erfa",
}


class LeftOutWarning(UserWarning):
    """Rows without a partner that --only-matched left out."""


def add_parsers(sub):
    """Add `geoms` and `geoms-template` to the sub-command parsers."""
    gp = sub.add_parser("geoms", help="write the results and the station's columns as a "
                                      "GEOMS file for the network archive (HDF5 or HDF4)")
    gp.add_argument("directory", nargs="?", default=".", metavar="DIR",
                    help="folder holding the two result files (default: .)")
    add_columns_options(gp, required=True)
    gp.add_argument("--metadata", required=True, metavar="META.toml",
                    help="the station's GEOMS metadata (see geoms-template)")
    gp.add_argument("-o", "--output", metavar="OUT",
                    help="file to write (default: the network's file name, in the current "
                         "folder)")
    gp.add_argument("--hdf4", action="store_true", help="write HDF4 instead of HDF5")
    sub.add_parser("geoms-template", help="print a metadata file for `geoms` to fill in")


def add_columns_options(parser, required=False):
    parser.add_argument("--columns", required=required, metavar="FILE",
                        help="the station's retrieved columns (year, day, column, random, "
                             "systematic, ...), one row per measurement")
    parser.add_argument("--only-matched", action="store_true",
                        help="keep just the measurements found in both the results and the "
                             "columns (default: any row without a partner is an error)")


def print_template(out=None):
    out = sys.stdout if out is None else out
    out.write(template())
    out.write("\n")


def _report_left_out(series):
    if series.left_out:
        warnings.warn(f"--only-matched left out {series.left_out} row(s) without a partner",
                      LeftOutWarning, stacklevel=3)


class _Done:
    """A result already at hand, in the shape of a future."""

    def __init__(self, value):
        self._value = value

    def result(self):
        return self._value


def _columns_and_sun(path):
    """The columns table and the Sun's place over its span (read in a
    process of its own: parsing holds the interpreter lock)."""
    columns = read_columns(path)
    mjd2k = pairing.mjd2k(columns.year, columns.day)
    known = mjd2k[np.isfinite(mjd2k)]
    sun = None if known.size == 0 else solar.sun_at_span(known.min(), known.max())
    return columns, sun


class Inputs:
    """The columns table, the metadata (for `geoms`) and the Sun's place
    over the columns' span, read while the results are: call wait() once
    they are in."""

    def __init__(self, args):
        self.columns = None
        self.metadata = None
        self.sun = None
        self._pending = None
        if getattr(args, "columns", None) is not None:
            import multiprocessing
            from concurrent.futures import ProcessPoolExecutor

            # A forked process has the modules already imported; the table
            # comes back as arrays, a fault in it as the same exception.
            pool = ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("fork"))
            self._pending = pool.submit(_columns_and_sun, args.columns)
            pool.shutdown(wait=False)
        if args.command == "geoms":
            try:
                self.metadata = read_metadata(args.metadata)
            except BaseException:
                self.wait()                    # a fault in the columns comes first
                raise

    def wait(self):
        """Take the columns and the Sun's place; raises the columns' fault.
        Called also when reading the results failed, so that a fault in the
        columns is the one reported, as when they were read first."""
        if self._pending is not None:
            pending, self._pending = self._pending, None
            self.columns, sun = pending.result()
            self.sun = None if sun is None else _Done(sun)


def harp_series(args, ds, inputs, kernel_path):
    """The paired series for `harp --columns`, in the results' order; None
    without --columns."""
    if inputs.columns is None:
        return None
    series = pairing.pair(ds, inputs.columns, kernel_path, 0.0, args.only_matched, sort=False,
                          sun=inputs.sun)
    _report_left_out(series)
    if len(series.rows) == 0:
        raise ValueError("no measurement has a row in the columns file: nothing to export")
    return series


def write_geoms(args, ds, inputs, kernel_path, replace_atomically):
    """Write the GEOMS file; returns its path."""
    meta = inputs.metadata
    series = pairing.pair(ds, inputs.columns, kernel_path, meta["ALTITUDE_INSTRUMENT"],
                          args.only_matched, sun=inputs.sun)
    _report_left_out(series)
    if len(series.rows) == 0:
        raise ValueError("no measurements to deliver: a GEOMS file needs at least one")
    if not np.isfinite(series.datetime).all():
        raise ValueError("a paired measurement has no time")      # matching needs one
    variables = geoms_variables.variables(ds, series, meta)
    start = series.datetime.min()
    stop = series.datetime.max()
    if series.datetime_start is not None:
        start = min(start, np.nanmin(series.datetime_start))
    if series.datetime_stop is not None:
        stop = max(stop, np.nanmax(series.datetime_stop))
    name = geoms.file_name(meta, start, stop, args.hdf4)
    path = args.output if args.output is not None else name
    attrs = geoms.global_attributes(meta, variables, start, stop, os.path.basename(path),
                                    PROCESSOR)
    writer = geoms.write_hdf4 if args.hdf4 else geoms.write_hdf5
    replace_atomically(path, lambda tmp: writer(tmp, attrs, variables))
    return path
