#!/usr/bin/env python3
"""How long the companion takes to read a station's columns table.

    bench/columns_read_timing.py [--rows N ...] [--rounds R] [--package DIR ...]

Writes a table of N rows (default 20000 and 500000) as the companion
benchmark writes its own (year day column random systematic amf start
stop, 48 measurements a day from 2013), reads it R times (default 7) with
each package (default python/ of this tree; give the python/ of another
checkout to compare) in turns, and prints the fastest and the median read.
Run it pinned to the cores of interest, e.g. `taskset -c 0,1`.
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
start = time.perf_counter()
read_columns(sys.argv[2])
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[20000, 500000])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--package", nargs="+", default=[os.path.join(ROOT, "python")])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        for n in args.rows:
            path = os.path.join(tmp, f"columns_{n}.txt")
            write_table(path, n)
            times = {p: [] for p in args.package}
            for _ in range(args.rounds):
                for package in args.package:      # in turns: a busy moment hits all alike
                    out = subprocess.run([sys.executable, "-c", _READ, package, path],
                                         check=True, capture_output=True, text=True)
                    times[package].append(float(out.stdout))
            for package, t in times.items():
                print(f"{n:>7} rows  {package}: fastest {min(t):.3f} s, "
                      f"median {statistics.median(t):.3f} s")


if __name__ == "__main__":
    main()
