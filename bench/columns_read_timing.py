#!/usr/bin/env python3
"""How long the companion takes to read a station's columns table, beside
reading the result files of a run of the same size.

    bench/columns_read_timing.py [--rows N ...] [--rounds R] [--package DIR ...]
                                 [--results DIR]

Writes a table of N rows (default 20000 and 500000) as the companion
benchmark writes its own (year day column random systematic amf start
stop, 48 measurements a day from 2013), reads it R times (default 7) with
each package (default python/ of this tree; give the python/ of another
checkout to compare) in turns, and prints the fastest and the median read.
With --results, the result files in DIR (for example a 500000-measurement
run of the tool: no2avk_make_example DIR --measurements 500000, then
no2avk in DIR) are read in the same turns with the first package, as the
yardstick.  Run it pinned to the cores of interest, e.g. `taskset -c 0,1`.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

_READ = """
import sys, time
sys.path.insert(0, sys.argv[1])
from no2avk.columns import read_columns
from no2avk.read import read_directory
read = read_directory if sys.argv[3] == "results" else read_columns
start = time.perf_counter()
read(sys.argv[2])
print(time.perf_counter() - start)
"""


def write_table(path, n):
    k = np.arange(n)
    days = 1 + (k // 48) % 365 + (k % 48) / 48 + 0.001
    years = 2013 + (k // 48) // 365
    column = 2.0e15 + 2.0e15 * np.random.default_rng(18).random(n)
    with open(path, "w") as f:
        f.write("year day column random systematic amf start stop\n")
        f.writelines(f"{years[i]} {days[i]:.5f} {column[i]:.4e} {0.03 * column[i]:.3e} "
                     f"{0.08 * column[i]:.3e} 12.5 {days[i] - 0.004:.5f} "
                     f"{days[i] + 0.004:.5f}\n" for i in range(n))


def timed(package, path, what):
    out = subprocess.run([sys.executable, "-c", _READ, package, path, what],
                         check=True, capture_output=True, text=True)
    return float(out.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[20000, 500000])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--package", nargs="+", default=[os.path.join(ROOT, "python")])
    parser.add_argument("--results", metavar="DIR",
                        help="also read the result files in DIR, in the same turns")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        for n in args.rows:
            path = os.path.join(tmp, f"columns_{n}.txt")
            write_table(path, n)
            runs = [(f"{n:>7} rows  {p}", p, path, "columns") for p in args.package]
            if args.results and n == max(args.rows):
                runs.append((f"results {args.results}", args.package[0], args.results,
                             "results"))
            times = {label: [] for label, *_ in runs}
            for _ in range(args.rounds):
                for label, *run in runs:      # in turns: a busy moment hits all alike
                    times[label].append(timed(*run))
            for label, t in times.items():
                print(f"{label}: fastest {min(t):.3f} s, median {statistics.median(t):.3f} s")


if __name__ == "__main__":
    main()
