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


class Inputs:
    """The columns table, the metadata (for `geoms`) and the Sun's place
    over the columns' span, started while the results are read."""

    def __init__(self, args):
        # Read before the results, so that a fault in them shows at once,
        # and the columns' text is gone before the results' arrays are there.
        self.columns = None
        self.metadata = None
        self.sun = None
        if getattr(args, "columns", None) is not None:
            self.columns = read_columns(args.columns)
            self.sun = solar.sun_ahead(pairing.mjd2k(self.columns.year, self.columns.day))
        if args.command == "geoms":
            self.metadata = read_metadata(args.metadata)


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
