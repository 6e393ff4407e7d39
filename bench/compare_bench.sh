#!/usr/bin/env bash
# `no2avk.py compare` on 30 years of a station (22000 twilight measurements)
# against one year of daily overpasses (365 x 2000 pixels), beside
# `harpcollocate` collocating the same two products on the same areas:
#
#   bench/compare_bench.sh [--rounds N]
#
# The case is made in a temporary folder, removed at the end. Prints the
# median wall time of N rounds (default 3) of each, their ratio (target at
# most 2), and the compare run's peak memory above that of the same command
# on one day of pixels, against the bytes of the pixels' arrays (target at
# most 2 times). A missed target is reported, not an error.
set -euo pipefail

usage() { echo "usage: bench/compare_bench.sh [--rounds N]" >&2; exit 2; }
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROUNDS=3
while (($#)); do
  case $1 in
    --rounds) ROUNDS=${2:?}; shift ;;
    *) usage ;;
  esac
  shift
done
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || usage
for tool in harpcollocate taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare_bench.sh: $tool not found" >&2; exit 2; }
done
PYTHON=/usr/bin/python3
COMPANION=$ROOT/tools/no2avk.py
CASE=$(mktemp -d)
trap 'rm -rf "$CASE"' EXIT
export MPLBACKEND=Agg

echo "== compare: making the case in $CASE"
PYTHONPATH=$ROOT/python:$ROOT/tests/python "$PYTHON" - "$CASE" <<'PY'
import os, sys
import numpy as np
import result_writer as rw
from compare_fixtures import NAME, field
from no2avk.times import from_year_day

case = sys.argv[1]
lat, lon = 46.55, 7.98
# Sunrise and sunset of every day of 1983-2012 (declination and equation
# of time to a few minutes: the Sun within a degree or two of the horizon).
years = np.repeat(np.arange(1983, 2013), 366)
day = np.tile(np.arange(1, 367), 30)
keep = (day <= 365) | (years % 4 == 0)
years, day = years[keep], day[keep]
g = 2 * np.pi * (day - 1) / 365
decl = 0.006918 - 0.399912 * np.cos(g) + 0.070257 * np.sin(g) - 0.006758 * np.cos(2 * g)
eot = 229.18 * (0.000075 + 0.001868 * np.cos(g) - 0.032077 * np.sin(g)
                - 0.014615 * np.cos(2 * g) - 0.04089 * np.sin(2 * g))
half = np.degrees(np.arccos(-np.tan(np.radians(lat)) * np.tan(decl))) / 15
noon = 12 - lon / 15 - eot / 60
times = np.stack([noon - half, noon + half], 1).ravel() / 24
y, d = np.repeat(years, 2), np.repeat(day, 2) + times
n = 22000
y, d = y[-n:], np.round(d[-n:], 5)
station = os.path.join(case, "station")
os.mkdir(station)
z = np.arange(60) + 0.5
kernel = np.tile(0.3 + 1.2 / (1 + np.exp(-(z - 12) / 3)), (n, 1))
profile = np.tile(4e9 * np.exp(-((z - 26) / 8) ** 2), (n, 1))
rw.write_pair(station, y, d, kernel, profile, latitude=lat, longitude=lon)
with open(os.path.join(station, "columns.txt"), "w") as f:
    f.write("year day column random systematic\n")
    f.writelines(f"{a} {b:.5f} 3.1e15 9e13 2.5e14\n" for a, b in zip(y, d))
# 2012: one overpass a day at 13:30 local, 2000 pixels around the station.
la, lo = np.meshgrid(lat + np.linspace(-4, 4, 40), lon + np.linspace(-7, 7, 50), indexing="ij")
days = np.arange(1, 366)
t = np.repeat(from_year_day(np.full(365, 2012), days + (13.5 - lon / 15) / 24), la.size)
t += np.tile(np.arange(la.size) * 1e-8, 365)
import netCDF4
for name, count in (("sat.nc", 365), ("sat_day.nc", 1)):
    m = count * la.size
    with netCDF4.Dataset(os.path.join(case, name), "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.Conventions = "HARP-1.0"
        nc.datetime_start, nc.datetime_stop = float(t[0]), float(t[m - 1])
        nc.createDimension("time", m)
        lats, lons = np.tile(la.ravel(), count), np.tile(lo.ravel(), count)
        for v, u, x in (("datetime", "days since 2000-01-01", t[:m]), ("latitude", "degree_north", lats),
                        ("longitude", "degree_east", lons), (NAME, "molec/cm2", field(lats, lons)),
                        (NAME + "_uncertainty", "molec/cm2", 0.1 * field(lats, lons))):
            var = nc.createVariable(v, "f8", ("time",))
            var.units = u
            var[:] = x
print(f"   {n} measurements {y[0]}-{y[-1]}, {365 * la.size} pixels in 2012")
PY
S=$CASE/station
"$PYTHON" "$COMPANION" harp "$S" --columns "$S/columns.txt" --sza-range 70 110 --air-mass \
  -o "$CASE/station.nc"

# run LABEL COMMAND...: appends the wall seconds and peak KiB of one run.
declare -A wall=() rss=()
run() {
  local label=$1 w k
  shift
  /usr/bin/time -o "$CASE/err" -f "%e %M" "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
  read -r w k <<<"$(tail -n 1 "$CASE/err")"
  wall[$label]+="$w "
  rss[$label]+="$k "
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
COMPARE=("$PYTHON" "$COMPANION" compare "$S" --columns "$S/columns.txt" --sza-range 70 110)
for ((i = 0; i < ROUNDS; ++i)); do
  rm -f "$CASE"/out*
  run harpcollocate harpcollocate -d 'datetime 24 [h]' --point-in-area-yx "$CASE/station.nc" \
    "$CASE/sat.nc" "$CASE/out.csv"
  run compare "${COMPARE[@]}" "$CASE/sat.nc" -o "$CASE/out.nc"
  run compare2 taskset -c 0,1 "${COMPARE[@]}" "$CASE/sat.nc" -o "$CASE/out.nc"
  run baseline "${COMPARE[@]}" "$CASE/sat_day.nc" -o "$CASE/out_day.nc"
done
"${COMPARE[@]}" "$CASE/sat.nc" -o "$CASE/out.nc" >"$CASE/console"
sed -n 1p "$CASE/console"
echo "  harpcollocate: $(($(wc -l <"$CASE/out.csv") - 1)) pixel pairs"
h=$(median ${wall[harpcollocate]}) c=$(median ${wall[compare]}) c2=$(median ${wall[compare2]})
m=$(median ${rss[compare]}) b=$(median ${rss[baseline]})
arrays=$((365 * 2000 * 5 * 8 / 1024))
awk -v h="$h" -v c="$c" -v c2="$c2" -v m="$m" -v b="$b" -v a="$arrays" 'BEGIN {
  printf "  harpcollocate (24 h, point in area)  %8.2f s\n", h
  printf "  compare                              %8.2f s   %.2f x harpcollocate  target <= 2  %s\n", c, c / h, (c <= 2 * h) ? "PASS" : "MISS"
  printf "  compare, taskset -c 0,1              %8.2f s   %.2f x harpcollocate  target <= 2  %s\n", c2, c2 / h, (c2 <= 2 * h) ? "PASS" : "MISS"
  printf "  compare peak memory                  %8.1f MiB (one day of pixels: %.1f MiB)\n", m / 1024, b / 1024
  printf "  above one day of pixels              %8.1f MiB   %.2f x the pixels'"'"' arrays (%.1f MiB)  target <= 2  %s\n", (m - b) / 1024, (m - b) / a, a / 1024, ((m - b) <= 2 * a) ? "PASS" : "MISS"
}'
