"""The command line of no2avk.py: netcdf, harp and plot."""

import argparse
import sys
import warnings

from .cf import write_netcdf
from .errors import ResultFileWarning
from .harp import write_harp
from .layout import KERNEL_FILE, PROFILE_FILE
from .plot import plot_results
from .read import read_directory


PROG = "no2avk.py"


def _parser():
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Convert or plot the result files of no2avk "
                    f"({KERNEL_FILE} and {PROFILE_FILE}).")
    sub = p.add_subparsers(dest="command", required=True, metavar="COMMAND")
    nc = sub.add_parser("netcdf", help="write the results as a CF-1.8 NetCDF-4 file")
    nc.add_argument("directory", nargs="?", default=".", metavar="DIR",
                    help="folder holding the two result files (default: .)")
    nc.add_argument("-o", "--output", required=True, metavar="OUT.nc", help="file to write")
    hp = sub.add_parser("harp", help="write the results as a HARP product (netCDF-3)")
    hp.add_argument("directory", nargs="?", default=".", metavar="DIR",
                    help="folder holding the two result files (default: .)")
    hp.add_argument("-o", "--output", required=True, metavar="OUT.nc", help="file to write")
    pl = sub.add_parser("plot", help="draw kernels, profiles and a time-altitude image")
    pl.add_argument("directory", nargs="?", default=".", metavar="DIR",
                    help="folder holding the two result files (default: .)")
    pl.add_argument("-o", "--output", required=True, metavar="OUT.png", help="file to write")
    pl.add_argument("--pick", type=int, nargs="+", metavar="N",
                    help="record numbers (1 = first measurement) of the kernels and "
                         "profiles to draw; default: four spread over the series")
    return p


def _one_line(text):
    return " ".join(str(text).split())


def main(argv=None):
    """Run the command line; returns the exit status (0, or 2 on any error)."""
    args = _parser().parse_args(argv)

    def show(message, category, filename, lineno, file=None, line=None):
        print(f"{PROG}: warning: {_one_line(message)}", file=sys.stderr)

    with warnings.catch_warnings():      # restores showwarning on the way out
        warnings.simplefilter("always", ResultFileWarning)
        warnings.showwarning = show
        try:
            ds = read_directory(args.directory)
            if args.command == "netcdf":
                write_netcdf(ds, args.output)
            elif args.command == "harp":
                write_harp(ds, args.output)
            else:
                picks = None if args.pick is None else [i - 1 for i in args.pick]
                plot_results(ds, args.output, picks)
        except OSError as e:
            name = e.filename if e.filename is not None else args.output
            print(f"{PROG}: error: {name}: {_one_line(e.strerror or e)}", file=sys.stderr)
            return 2
        except (ValueError, RuntimeError) as e:
            # ValueError covers ResultFileError; RuntimeError is what the NetCDF
            # library raises for a file it cannot write.
            print(f"{PROG}: error: {_one_line(e)}", file=sys.stderr)
            return 2
        except KeyboardInterrupt:
            return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
