#!/usr/bin/env bash
# Whole-run timings of no2avk against the plain file operations they are
# bounded by, measured side by side in one sitting:
#
#   bench/run_bench.sh [BUILD_DIR] [--runs-big N] [--runs-small N] [--runs-ref N]
#                      [--tool PATH] [--no-spline | --spline]
#
# BUILD_DIR (default build-bench) is configured and built here (Release,
# NO2AVK_BENCH=ON); the generated cases go to BUILD_DIR/bench-cases. --tool
# times another no2avk executable (a trial build) in place of BUILD_DIR's. Prints
# medians and the four figures with their targets. A missed target is
# reported, not an error: the exit status is non-zero only when a build, a
# generator or a run fails.
set -euo pipefail

usage() {
  cat >&2 <<'EOF'
usage: bench/run_bench.sh [BUILD_DIR] [--runs-big N] [--runs-small N] [--runs-ref N]
                          [--tool PATH] [--no-spline | --spline]
EOF
  exit 2
}

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=build-bench
RUNS_BIG=5
RUNS_SMALL=11
RUNS_REF=3
SPLINE=yes   # yes: after the figures; only: nothing else; no: skip
TOOL=
build_given=no
while (($#)); do
  case $1 in
    --runs-big) RUNS_BIG=${2:?}; shift ;;
    --runs-small) RUNS_SMALL=${2:?}; shift ;;
    --runs-ref) RUNS_REF=${2:?}; shift ;;
    --tool) TOOL=${2:?}; shift ;;
    --no-spline) SPLINE=no ;;
    --spline) SPLINE=only ;;
    -h | --help) usage ;;
    -*) echo "run_bench.sh: unknown option $1" >&2; usage ;;
    *)
      [[ $build_given == no ]] || usage
      BUILD=$1; build_given=yes ;;
  esac
  shift
done
for n in "$RUNS_BIG" "$RUNS_SMALL" "$RUNS_REF"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "run_bench.sh: run counts are positive integers" >&2; exit 2; }
done

if [[ -n $TOOL ]]; then
  [[ -x $TOOL ]] || { echo "run_bench.sh: $TOOL is not an executable" >&2; exit 2; }
  TOOL=$(cd "$(dirname "$TOOL")" && pwd)/$(basename "$TOOL")
fi
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)

# Sizes of the cases; the generator's default station (wavelength 440 nm)
# makes the run read the twelve 380 nm albedo maps.
BIG_N=500000
SMALL_N=730    # one year, two measurements a day
REF_N=2000
MAP_BAND=380

echo "== Building $BUILD (Release, NO2AVK_BENCH=ON)"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DNO2AVK_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target no2avk no2avk_make_example no2avk_run_timed \
  no2avk_reference_run no2avk_bench_spline >/dev/null

TOOL=${TOOL:-$BUILD/no2avk}
REFERENCE=$BUILD/bench/no2avk_reference_run
TIMED=$BUILD/bench/no2avk_run_timed
MAKE_EXAMPLE=$BUILD/tools/no2avk_make_example
SPLINE_BENCH=$BUILD/bench/no2avk_bench_spline

run_spline() {
  echo "== Spline benchmark (brief)"
  "$SPLINE_BENCH" --benchmark_min_time=0.05
}

if [[ $SPLINE == only ]]; then
  run_spline
  exit 0
fi

CASES=$BUILD/bench-cases
rm -rf "$CASES"
mkdir -p "$CASES"
echo "== Generating cases in $CASES"
"$MAKE_EXAMPLE" "$CASES/big" --measurements "$BIG_N" >/dev/null
"$MAKE_EXAMPLE" "$CASES/small" --measurements "$SMALL_N" --per-day 2 >/dev/null
"$MAKE_EXAMPLE" "$CASES/reference" --measurements "$REF_N" >/dev/null

OUTPUTS=(no2_avk_output.dat no2_prof_output.dat)
SMALL_INPUTS=(input_file_no2_avk.dat no2_series.dat no2_avk_sr.dat no2_avk_ss.dat
  no2_prof_sr.dat no2_prof_ss.dat)
for m in 01 02 03 04 05 06 07 08 09 10 11 12; do SMALL_INPUTS+=("albedo_${m}_${MAP_BAND}nm.dat"); done
for f in "${SMALL_INPUTS[@]}"; do
  [[ -f $CASES/small/$f ]] || { echo "run_bench.sh: the generator wrote no $f" >&2; exit 1; }
done

# timed DIR COMMAND...: runs the command in DIR and sets WALL (seconds) and
# RSS (KiB). Dirty pages of the previous command are written back first and
# outside the timing, so that no run pays for the one before it.
timed() {
  local dir=$1 line
  shift
  sync
  if ! line=$("$TIMED" -C "$dir" -- "$@"); then
    echo "run_bench.sh: failed in $dir: $*" >&2
    "$TIMED" --show-output -C "$dir" -- "$@" >&2 || true
    exit 1
  fi
  WALL=$(sed -n 's/.*wall_seconds=\([^ ]*\).*/\1/p' <<<"$line")
  RSS=$(sed -n 's/.*maxrss_kib=\([^ ]*\).*/\1/p' <<<"$line")
}

# ratios A B: the per-round quotients A[i] / B[i], for the spread of a figure.
ratios() {
  local -n a=$1 b=$2
  local i out=()
  for ((i = 0; i < ${#a[@]}; ++i)); do out+=("$(awk -v x="${a[i]}" -v y="${b[i]}" 'BEGIN {printf "%.2f", x / y}')"); done
  echo "${out[*]}"
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
maximum() { printf '%s\n' "$@" | sort -g | tail -n 1; }
ms() { awk -v s="$1" 'BEGIN {printf "%.1f ms", s * 1000}'; }

# Each tool run writes fresh result files, as each copy goes to an emptied
# folder: neither side pays for removing the files of the previous round.
echo "== Full run, $BIG_N measurements, against cp of its result files ($RUNS_BIG rounds)"
big_wall=() big_rss=() cp_wall=()
mkdir -p "$CASES/copies"
for ((i = 0; i < RUNS_BIG; ++i)); do
  rm -f "${OUTPUTS[@]/#/$CASES/big/}"
  timed "$CASES/big" "$TOOL"
  big_wall+=("$WALL") big_rss+=("$RSS")
  timed "$CASES/big" cp "${OUTPUTS[@]}" "$CASES/copies/"
  cp_wall+=("$WALL")
  rm -f "$CASES"/copies/*
done
echo "   no2avk: ${big_wall[*]} s"
echo "   cp:     ${cp_wall[*]} s"
echo "   round by round: $(ratios big_wall cp_wall)"
big_bytes=$(stat -c %s "${OUTPUTS[@]/#/$CASES/big/}" | awk '{n += $1} END {print n}')

echo "== Small run, $SMALL_N measurements, against cat of its inputs ($RUNS_SMALL rounds)"
small_wall=() cat_wall=()
for ((i = 0; i < RUNS_SMALL; ++i)); do
  rm -f "${OUTPUTS[@]/#/$CASES/small/}"
  timed "$CASES/small" "$TOOL"
  small_wall+=("$WALL")
  timed "$CASES/small" cat "${SMALL_INPUTS[@]}"
  cat_wall+=("$WALL")
done
echo "   no2avk: ${small_wall[*]} s"
echo "   cat:    ${cat_wall[*]} s"
echo "   round by round: $(ratios small_wall cat_wall)"
small_input_bytes=$(cd "$CASES/small" && stat -c %s "${SMALL_INPUTS[@]}" | awk '{n += $1} END {print n}')

echo "== Reference chain, $REF_N measurements ($RUNS_REF runs)"
ref_wall=()
for ((i = 0; i < RUNS_REF; ++i)); do
  rm -f "${OUTPUTS[@]/#/$CASES/reference/}"
  timed "$CASES/reference" "$REFERENCE"
  ref_wall+=("$WALL")
done
echo "   reference: ${ref_wall[*]} s"
# Same chain, same inputs: the memoised run must give the same bytes.
mkdir -p "$CASES/reference-results"
mv "${OUTPUTS[@]/#/$CASES/reference/}" "$CASES/reference-results/"
timed "$CASES/reference" "$TOOL"
for f in "${OUTPUTS[@]}"; do
  cmp -s "$CASES/reference/$f" "$CASES/reference-results/$f" ||
    { echo "run_bench.sh: $f of the reference chain differs from the memoised run" >&2; exit 1; }
done

# The large case's results are 690 MB that nobody reads afterwards.
rm -f "${OUTPUTS[@]/#/$CASES/big/}"
rmdir "$CASES/copies"

big_med=$(median "${big_wall[@]}")
cp_med=$(median "${cp_wall[@]}")
small_med=$(median "${small_wall[@]}")
cat_med=$(median "${cat_wall[@]}")
ref_med=$(median "${ref_wall[@]}")
big_peak=$(maximum "${big_rss[@]}")

# figure LABEL VALUE OP TARGET UNIT: one result line.
figure() {
  awk -v label="$1" -v v="$2" -v op="$3" -v t="$4" -v unit="$5" 'BEGIN {
    ok = (op == "<=") ? (v <= t) : (v >= t)
    printf "  %-58s %10.2f%-4s target %s %g%s  %s\n", label, v, unit, op, t, unit, ok ? "PASS" : "MISS"
  }'
}

echo
echo "== Results (medians; $(nproc) cores, $(uname -m)); no2avk: $TOOL"
echo "   full run:  $(ms "$big_med") for $BIG_N measurements, $big_bytes bytes written"
echo "   cp:        $(ms "$cp_med")"
echo "   reference: $(ms "$ref_med") for $REF_N measurements"
echo "   small run: $(ms "$small_med") for $SMALL_N measurements"
echo "   cat:       $(ms "$cat_med") for $small_input_bytes bytes of input"
figure "1. full run / cp of its result files" \
  "$(awk -v a="$big_med" -v b="$cp_med" 'BEGIN {print a / b}')" "<=" 1.5 ""
figure "2. reference per measurement / full run per measurement" \
  "$(awk -v r="$ref_med" -v rn="$REF_N" -v f="$big_med" -v fn="$BIG_N" 'BEGIN {print (r / rn) / (f / fn)}')" \
  ">=" 1000 ""
figure "3. peak resident memory of the full run" \
  "$(awk -v k="$big_peak" 'BEGIN {print k / 1024}')" "<=" 64 " MiB"
figure "4. small run / cat of its inputs" \
  "$(awk -v a="$small_med" -v b="$cat_med" 'BEGIN {print a / b}')" "<=" 10 ""
echo

if [[ $SPLINE == yes ]]; then run_spline; fi
