#!/usr/bin/env bash
# The companion (tools/no2avk.py) on the results of a 500000-measurement run,
# against HARP copying the same product, measured side by side in one sitting:
#
#   bench/companion_bench.sh [BUILD_DIR] [--rounds N] [--per-day K]
#
# BUILD_DIR (default build-bench) holds a Release build of the tool, its
# example generator and no2avk_run_timed (bench/run_bench.sh builds them);
# the case goes to BUILD_DIR/bench-cases/companion and is removed at the end.
# Prints medians of N alternating rounds (default 3) and the figures with
# their targets, on all cores and on two (taskset -c 0,1). --per-day K
# makes K measurements a day (default 16, the tool's benchmark case, whose
# 500000 measurements span 86 years; 48 spans a station's 28 years; the
# solar angles' cost depends on the span). The series ends in 2012, since a
# delivery refuses a time after the day it is made. A missed target is
# reported, not an error: the exit status is non-zero only when a command fails.
set -euo pipefail

usage() {
  echo "usage: bench/companion_bench.sh [BUILD_DIR] [--rounds N] [--per-day K]" >&2
  exit 2
}

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=build-bench
ROUNDS=3
PER_DAY=16
build_given=no
while (($#)); do
  case $1 in
    --rounds) ROUNDS=${2:?}; shift ;;
    --per-day) PER_DAY=${2:?}; shift ;;
    -h | --help) usage ;;
    -*) echo "companion_bench.sh: unknown option $1" >&2; usage ;;
    *)
      [[ $build_given == no ]] || usage
      BUILD=$1; build_given=yes ;;
  esac
  shift
done
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || { echo "companion_bench.sh: rounds are a positive integer" >&2; exit 2; }
[[ $PER_DAY =~ ^[1-9][0-9]*$ ]] || { echo "companion_bench.sh: --per-day wants a positive integer" >&2; exit 2; }
BUILD=$(cd "$BUILD" && pwd)

N=500000
PYTHON=/usr/bin/python3
COMPANION=$ROOT/tools/no2avk.py
TIMED=$BUILD/bench/no2avk_run_timed
for exe in "$BUILD/no2avk" "$BUILD/tools/no2avk_make_example" "$TIMED"; do
  [[ -x $exe ]] || { echo "companion_bench.sh: $exe is missing: build $BUILD first" >&2; exit 2; }
done
command -v harpconvert >/dev/null ||
  { echo "companion_bench.sh: harpconvert not found (Debian package harp)" >&2; exit 2; }
export MPLBACKEND=Agg

CASE=$BUILD/bench-cases/companion
OUT=$CASE/out
rm -rf "$CASE"
mkdir -p "$OUT"
echo "== Companion: generating a $N-measurement run in $CASE"
START=$((2013 - (N / PER_DAY / 365 + 1)))
"$BUILD/tools/no2avk_make_example" "$CASE" --measurements "$N" --per-day "$PER_DAY" \
  --start-year "$START" >/dev/null
(cd "$CASE" && "$BUILD/no2avk" >/dev/null)
# The two value arrays the companion holds: kernels and profiles, 60 doubles each.
ARRAY_BYTES=$((2 * N * 60 * 8))
"$PYTHON" "$COMPANION" harp "$CASE" -o "$CASE/product.nc" 2>/dev/null
# The GEOMS export's inputs: a column for every measurement, and the example
# station's metadata.
PYTHONPATH=$ROOT/python "$PYTHON" - "$CASE" <<'PY' 2>/dev/null
import sys
import numpy as np
import no2avk
ds = no2avk.read_directory(sys.argv[1])
years, days = ds["year"].values.astype(int), ds["fractional_day"].values
order = np.lexsort((days, years))
column = 2.0e15 + 2.0e15 * np.random.default_rng(18).random(len(days))
with open(sys.argv[1] + "/columns.txt", "w") as f:
    f.write("year day column random systematic amf start stop\n")
    f.writelines(f"{years[i]} {days[i]:.5f} {column[i]:.4e} {0.03 * column[i]:.3e} "
                 f"{0.08 * column[i]:.3e} 12.5 {days[i] - 0.004:.5f} {days[i] + 0.004:.5f}\n"
                 for i in order)
PY
PYTHONPATH=$ROOT/python "$PYTHON" -c 'import no2avk.metadata as m; print(m.example())' \
  >"$CASE/meta.toml"

# timed COMMAND...: sets WALL (seconds) and RSS (KiB) of one run in the case
# folder; dirty pages of the run before are written back outside the timing.
timed() {
  local line
  sync
  if ! line=$("$TIMED" -C "$CASE" -- "$@"); then
    echo "companion_bench.sh: failed: $*" >&2
    "$TIMED" --show-output -C "$CASE" -- "$@" >&2 || true
    exit 1
  fi
  WALL=$(sed -n 's/.*wall_seconds=\([^ ]*\).*/\1/p' <<<"$line")
  RSS=$(sed -n 's/.*maxrss_kib=\([^ ]*\).*/\1/p' <<<"$line")
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
maximum() { printf '%s\n' "$@" | sort -g | tail -n 1; }
figure() {
  awk -v label="$1" -v v="$2" -v op="$3" -v t="$4" -v unit="$5" 'BEGIN {
    ok = (op == "<=") ? (v <= t) : (v >= t)
    printf "  %-58s %10.2f%-4s target %s %g%s  %s\n", label, v, unit, op, t, unit, ok ? "PASS" : "MISS"
  }'
}
quotient() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }

CORE_SETS=(all)
if (($(nproc) >= 2)) && command -v taskset >/dev/null; then CORE_SETS+=(two); fi
on_cores() { if [[ $1 == two ]]; then echo taskset -c 0,1; fi; }

# Every run writes a fresh file: no side pays for freeing the one before.
declare -A wall=() rss=()
for set in "${CORE_SETS[@]}"; do
  echo "== Companion against harpconvert copying its product, $set cores ($ROUNDS rounds)"
  read -ra prefix <<<"$(on_cores "$set")"
  for ((i = 0; i < ROUNDS; ++i)); do
    for what in harp copy netcdf plot geoms paired; do
      rm -f "$OUT"/*
      case $what in
        harp) timed "${prefix[@]}" "$PYTHON" "$COMPANION" harp . -o "$OUT/harp.nc" ;;
        # The case's measurements go round the clock, not only at twilight:
        # the Sun's window is opened wide, and every check still runs.
        paired) timed "${prefix[@]}" "$PYTHON" "$COMPANION" harp . --columns columns.txt \
                  --sza-range 0 180 -o "$OUT/harp.nc" ;;
        geoms) timed "${prefix[@]}" "$PYTHON" "$COMPANION" geoms . --columns columns.txt \
                 --sza-range 0 180 --metadata meta.toml -o "$OUT/geoms.h5" ;;
        copy) timed "${prefix[@]}" harpconvert product.nc "$OUT/copy.nc" ;;
        netcdf) timed "${prefix[@]}" "$PYTHON" "$COMPANION" netcdf . -o "$OUT/cf.nc" ;;
        plot) timed "${prefix[@]}" "$PYTHON" "$COMPANION" plot . -o "$OUT/plot.png" ;;
      esac
      wall[$set.$what]+="$WALL "
      rss[$what]+="$RSS "
    done
  done
  for what in harp copy netcdf plot geoms paired; do
    printf '   %-7s %s s\n' "$what:" "${wall[$set.$what]}"
  done
done
rm -rf "$CASE"

med() { local -a v; read -ra v <<<"$1"; median "${v[@]}"; }
peak() { local -a v; read -ra v <<<"$1"; maximum "${v[@]}"; }
echo
echo "== Companion results (medians; arrays of the run: $ARRAY_BYTES bytes)"
for set in "${CORE_SETS[@]}"; do
  tag=$([[ $set == all ]] && echo "$(nproc) cores" || echo "2 cores")
  copy=$(med "${wall[$set.copy]}")
  echo "   $tag: harp $(med "${wall[$set.harp]}") s, netcdf $(med "${wall[$set.netcdf]}") s," \
    "plot $(med "${wall[$set.plot]}") s, harpconvert copy $copy s"
  figure "6. harp export / harpconvert copy of it, $tag" "$(quotient "$(med "${wall[$set.harp]}")" "$copy")" "<=" 2 ""
  figure "7. netcdf export / harpconvert copy, $tag" "$(quotient "$(med "${wall[$set.netcdf]}")" "$copy")" "<=" 2 ""
  figure "8. plot, $tag" "$(med "${wall[$set.plot]}")" "<=" 3 " s"
  echo "   $tag: geoms $(med "${wall[$set.geoms]}") s (the GEOMS file, 1.6 times the bytes of" \
    "the HARP product, with the columns file read and the solar angles computed)"
  figure "10. geoms export / harp export, $tag" \
    "$(quotient "$(med "${wall[$set.geoms]}")" "$(med "${wall[$set.harp]}")")" "<=" 2 ""
  echo "   $tag: harp --columns $(med "${wall[$set.paired]}") s (the same inputs as geoms):" \
    "geoms / it $(quotient "$(med "${wall[$set.geoms]}")" "$(med "${wall[$set.paired]}")")"
done
for what in harp netcdf plot; do
  figure "9. peak memory of $what / the arrays it holds" \
    "$(awk -v k="$(peak "${rss[$what]}")" -v b="$ARRAY_BYTES" 'BEGIN {print k * 1024 / b}')" "<=" 1.5 ""
done
echo "   peak memory of geoms / the arrays it holds:" \
  "$(awk -v k="$(peak "${rss[geoms]}")" -v b="$ARRAY_BYTES" 'BEGIN {printf "%.2f", k * 1024 / b}')"
echo
