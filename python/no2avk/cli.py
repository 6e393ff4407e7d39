"""The command line of no2avk.py: netcdf, harp, plot, geoms, geoms-template and compare."""

import argparse
import errno
import os
import signal
import sys
import warnings

from . import air_mass, atomic, compare, geoms_command
from .errors import ImplausibleTimesWarning, ResultFileWarning
from .pairing import LeftOutWarning
from .layout import KERNEL_FILE, PROFILE_FILE
from .parameters import PARAMETER_FILE
from .satellite import satellite_paths
from .metadata import template
from .geoms_command import PROG
from .version import VERSION


def _parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Convert or plot the result files of no2avk "
                    f"({KERNEL_FILE} and {PROFILE_FILE}).")
    p.add_argument("--version", action="version", version=f"{PROG} {VERSION}")
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name, help, out):
        parser = sub.add_parser(name, help=help)
        geoms_command.add_directory(parser)
        parser.add_argument("-o", "--output", required=True, metavar=out, help="file to write")
        return parser

    command("netcdf", "write the results as a CF-1.8 NetCDF-4 file", "OUT.nc")
    hp = command("harp", "write the results as a HARP product (netCDF-3)", "OUT.nc")
    geoms_command.add_columns_options(hp)
    hp.add_argument("--air-mass", action="store_true",
                    help="make latitude/longitude the sounded air mass of each measurement, "
                         "with its area (the station stays sensor_latitude/longitude)")
    air_mass.add_options(hp)
    hp.add_argument("--metadata", metavar="META.toml",
                    help="the station's GEOMS metadata (see geoms-template): adds its "
                         "name, site and altitude")
    pl = command("plot", "draw kernels, profiles and a time-altitude image", "OUT.png")
    pl.add_argument("--pick", type=int, nargs="+", metavar="N",
                    help="record numbers (1 = first measurement) of the kernels and "
                         "profiles to draw; default: four spread over the series")
    pl.add_argument("--air-mass", action="store_true",
                    help="draw where the measurements of one day (or the picked ones) sound "
                         "the air instead, sunrise and sunset in two colours")
    pl.add_argument("--day", metavar="YYYY-MM-DD",
                    help="with --air-mass: the day (UTC) to draw; default: the first one")
    air_mass.add_options(pl, area=False)
    geoms_command.add_parsers(sub)
    compare.add_parser(sub)
    return p


def _inputs(args):
    """The files the command line names to be read (a satellite folder's
    files among them)."""
    names = [os.path.join(args.directory, n) for n in (KERNEL_FILE, PROFILE_FILE,
                                                       PARAMETER_FILE)]
    names += [getattr(args, k, None) for k in ("columns", "metadata", "diurnal")]
    names += satellite_paths(getattr(args, "satellite", None) or ())
    return [n for n in names if n]


def _same(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:                 # one is not there: nothing to write over
        return False


def check_outputs(args):
    """Refuse an output that is one of the command's inputs (the results,
    the columns...), which writing would destroy, or that is named twice."""
    outputs = [o for o in (args.output, getattr(args, "plot", None)) if o is not None]
    if len(outputs) == 2 and os.path.abspath(outputs[0]) == os.path.abspath(outputs[1]):
        raise ValueError(f"-o and --plot name the same file, {outputs[0]}")
    for out in outputs:
        for name in _inputs(args):
            if _same(out, name):
                raise OSError(errno.EINVAL, f"is the input {name}: a command never writes "
                              "over what it reads", out)


def _one_line(text):
    return " ".join(str(text).split())


def main(argv=None):
    """Run the command line; returns the exit status: 0, or 2 on an input or
    write error.  A terminating signal ends the process with status 128+N
    once the file being written is removed.

    >>> main(["harp", "my_station", "-o", "station.nc"])     # doctest: +SKIP
    0
    """
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command == "harp" and args.columns is None:
        for given, option in ((args.only_matched, "--only-matched"),
                              (args.pair_within is not None, "--pair-within"),
                              (args.sza_range is not None, "--sza-range")):
            if given:
                parser.error(f"{option} needs --columns")
    if args.command == "plot" and args.day is not None and not args.air_mass:
        parser.error("--day needs --air-mass")
    previous = atomic.stop_on_signals()
    try:
        return _run(args)
    finally:
        atomic.restore_signals(previous)


def _run(args):
    def show(message, category, filename, lineno, file=None, line=None):
        print(f"{PROG}: warning: {_one_line(message)}", file=sys.stderr)

    with warnings.catch_warnings():      # restores showwarning on the way out
        for category in (ResultFileWarning, LeftOutWarning):
            warnings.simplefilter("always", category)
        if getattr(args, "columns", None) is not None:
            # A delivery refuses these times itself, naming the line.
            warnings.simplefilter("ignore", ImplausibleTimesWarning)
        warnings.showwarning = show
        if args.command == "geoms-template":
            print(template())
            return 0
        try:
            geoms_command.check_options(args)
            if args.output is not None:
                atomic.check_output(args.output)
                check_outputs(args)
            columns, metadata = geoms_command.read_inputs(args)
            from .read import read_directory
            ds = read_directory(args.directory)
            kernel_path = os.path.join(args.directory, KERNEL_FILE)
            if args.command == "netcdf":
                from .cf import write_netcdf
                write_netcdf(ds, args.output)
            elif args.command == "harp":
                from .harp import write_harp
                from .pairing import pair
                altitude = 0.0 if metadata is None else metadata["ALTITUDE_INSTRUMENT"]
                series = None if columns is None else pair(
                    ds, columns, kernel_path, altitude, args.only_matched, sort=False,
                    **geoms_command.pairing_options(args))
                write_harp(ds, args.output, series, metadata,
                           (args.scattering_altitude, args.air_mass_width)
                           if args.air_mass else None)
            elif args.command == "compare":
                compare.run(args, ds, columns, metadata, kernel_path)
            elif args.command == "geoms":
                print(*geoms_command.write_geoms(args, ds, columns, metadata, kernel_path),
                      sep="\n")
            else:
                from .plot import plot_air_mass, plot_results
                picks = None if args.pick is None else [i - 1 for i in args.pick]
                if args.air_mass:
                    plot_air_mass(ds, args.output, picks=picks, day=args.day,
                                  scattering_km=args.scattering_altitude)
                else:
                    plot_results(ds, args.output, picks)
        except ImportError as e:
            top = (e.name or "?").split(".")[0]
            print(f"{PROG}: error: {args.command} needs the Python module {top} "
                  f"({geoms_command.DEBIAN_PACKAGES.get(top, 'not installed')})",
                  file=sys.stderr)
            return 2
        except OSError as e:
            if isinstance(e, BrokenPipeError) and e.filename is None:
                # The console's reader went away, the files being complete by
                # then: end as a tool ended by SIGPIPE does, without a word.
                os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
                return 128 + signal.SIGPIPE
            name = e.filename if e.filename is not None else args.output
            print(f"{PROG}: error: {name}: {_one_line(e.strerror or e)}", file=sys.stderr)
            return 2
        except (ValueError, RuntimeError) as e:
            # RuntimeError: the NetCDF library's for a file it cannot write.
            print(f"{PROG}: error: {_one_line(e)}", file=sys.stderr)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
