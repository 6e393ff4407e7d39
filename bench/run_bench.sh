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
# medians and the figures with their targets, on all cores and on two
# (taskset -c 0,1), with the spread of the rounds. A missed target is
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
CORES=$(nproc)

echo "== Building $BUILD (Release, NO2AVK_BENCH=ON)"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DNO2AVK_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$(($(nproc) < 8 ? $(nproc) : 8))" --target no2avk no2avk_make_example no2avk_run_timed \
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
# 16 a day keeps the big series within the years the tool takes for
# times (2013 to 2098): two a day would run to 2698 and be warned of.
"$MAKE_EXAMPLE" "$CASES/big" --measurements "$BIG_N" --per-day 16 >/dev/null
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

# Two core counts: every core of the machine, and the first two (taskset), for
# a machine that has only two. Both sides of a figure run on the same cores.
CORE_SETS=(all)
if ((CORES >= 2)) && command -v taskset >/dev/null; then
  CORE_SETS+=(two)
else
  echo "   (no 2-core rows: $CORES core(s) here or no taskset)"
fi
on_cores() { if [[ $1 == two ]]; then echo taskset -c 0,1; fi; }

# Each tool run writes fresh result files, as each copy and each dd stream
# goes to an emptied folder: no side pays for freeing the files of the round
# before (that costs either side 0.4 to 1.4 s more for 690 MB).
declare -A big_wall=() cp_wall=() dd_wall=() small_wall=() cat_wall=()
big_rss=()
mkdir -p "$CASES/copies"
# The sizes of the result files, for the dd streams: one run before the rounds.
rm -f "${OUTPUTS[@]/#/$CASES/big/}"
timed "$CASES/big" "$TOOL"
big_sizes=($(stat -c %s "${OUTPUTS[@]/#/$CASES/big/}"))
big_bytes=$((big_sizes[0] + big_sizes[1]))
dd_streams() {
  dd if=/dev/zero of="$1" bs=1M iflag=count_bytes count="$3" status=none &
  local first=$!
  dd if=/dev/zero of="$2" bs=1M iflag=count_bytes count="$4" status=none
  wait "$first"
}
export -f dd_streams
for set in "${CORE_SETS[@]}"; do
  echo "== Full run, $BIG_N measurements, against cp of its result files and two dd streams, $set cores ($RUNS_BIG rounds)"
  read -ra prefix <<<"$(on_cores "$set")"
  for ((i = 0; i < RUNS_BIG; ++i)); do
    rm -f "${OUTPUTS[@]/#/$CASES/big/}"
    timed "$CASES/big" "${prefix[@]}" "$TOOL"
    big_wall[$set]+="$WALL "
    [[ $set == all ]] && big_rss+=("$RSS")
    timed "$CASES/big" "${prefix[@]}" cp "${OUTPUTS[@]}" "$CASES/copies/"
    cp_wall[$set]+="$WALL "
    rm -f "$CASES"/copies/*
    timed "$CASES/big" "${prefix[@]}" bash -c 'dd_streams "$@"' dd_streams \
      "$CASES/copies/a" "$CASES/copies/b" "${big_sizes[0]}" "${big_sizes[1]}"
    dd_wall[$set]+="$WALL "
    rm -f "$CASES"/copies/*
  done
  read -ra w <<<"${big_wall[$set]}"; read -ra c <<<"${cp_wall[$set]}"; read -ra d <<<"${dd_wall[$set]}"
  echo "   no2avk: ${w[*]} s"
  echo "   cp:     ${c[*]} s"
  echo "   dd x 2: ${d[*]} s"
  echo "   round by round, run / cp: $(ratios w c); run / dd: $(ratios w d)"
done

for set in "${CORE_SETS[@]}"; do
  echo "== Small run, $SMALL_N measurements, against cat of its inputs, $set cores ($RUNS_SMALL rounds)"
  read -ra prefix <<<"$(on_cores "$set")"
  for ((i = 0; i < RUNS_SMALL; ++i)); do
    rm -f "${OUTPUTS[@]/#/$CASES/small/}"
    timed "$CASES/small" "${prefix[@]}" "$TOOL"
    small_wall[$set]+="$WALL "
    timed "$CASES/small" "${prefix[@]}" cat "${SMALL_INPUTS[@]}"
    cat_wall[$set]+="$WALL "
  done
  read -ra w <<<"${small_wall[$set]}"; read -ra c <<<"${cat_wall[$set]}"
  echo "   no2avk: ${w[*]} s"
  echo "   cat:    ${c[*]} s"
  echo "   round by round: $(ratios w c)"
done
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

ref_med=$(median "${ref_wall[@]}")
big_peak=$(maximum "${big_rss[@]}")

# figure LABEL VALUE OP TARGET UNIT: one result line.
figure() {
  awk -v label="$1" -v v="$2" -v op="$3" -v t="$4" -v unit="$5" 'BEGIN {
    ok = (op == "<=") ? (v <= t) : (v >= t)
    printf "  %-58s %10.2f%-4s target %s %g%s  %s\n", label, v, unit, op, t, unit, ok ? "PASS" : "MISS"
  }'
}
quotient() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }
# spread A B: the lowest and highest per-round quotient, "0.91-1.07".
spread() {
  local -a sa sb
  read -ra sa <<<"$1"; read -ra sb <<<"$2"
  ratios sa sb | tr ' ' '\n' | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%s-%s", lo, hi}'
}
median_of() { local -a v; read -ra v <<<"$1"; median "${v[@]}"; }

echo
echo "== Results (medians of alternating rounds, fresh files on both sides; $CORES cores, $(uname -m)); no2avk: $TOOL"
for set in "${CORE_SETS[@]}"; do
  label=$([[ $set == all ]] && echo "$CORES cores" || echo "2 cores, taskset -c 0,1")
  big_med=$(median_of "${big_wall[$set]}")
  echo "   $label: full run $(ms "$big_med") for $BIG_N measurements ($big_bytes bytes written)," \
    "cp $(ms "$(median_of "${cp_wall[$set]}")"), two dd streams $(ms "$(median_of "${dd_wall[$set]}")");" \
    "small run $(ms "$(median_of "${small_wall[$set]}")"), cat $(ms "$(median_of "${cat_wall[$set]}")")" \
    "of $small_input_bytes bytes"
done
echo "   reference: $(ms "$ref_med") for $REF_N measurements"
for set in "${CORE_SETS[@]}"; do
  if [[ $set == all ]]; then tag="$CORES cores"; cp_target=1.0; else tag="2 cores"; cp_target=1.2; fi
  figure "1. full run / cp of its result files, $tag" \
    "$(quotient "$(median_of "${big_wall[$set]}")" "$(median_of "${cp_wall[$set]}")")" "<=" "$cp_target" ""
  echo "       rounds: $(spread "${big_wall[$set]}" "${cp_wall[$set]}")"
  figure "2. full run / two dd streams of its sizes, $tag" \
    "$(quotient "$(median_of "${big_wall[$set]}")" "$(median_of "${dd_wall[$set]}")")" "<=" 1.5 ""
  echo "       rounds: $(spread "${big_wall[$set]}" "${dd_wall[$set]}")"
  figure "3. one-year run / cat of the files it reads, $tag" \
    "$(quotient "$(median_of "${small_wall[$set]}")" "$(median_of "${cat_wall[$set]}")")" "<=" 3 ""
  echo "       rounds: $(spread "${small_wall[$set]}" "${cat_wall[$set]}")"
done
big_med=$(median_of "${big_wall[all]}")
figure "4. reference per measurement / full run per measurement" \
  "$(awk -v r="$ref_med" -v rn="$REF_N" -v f="$big_med" -v fn="$BIG_N" 'BEGIN {print (r / rn) / (f / fn)}')" \
  ">=" 1000 ""
figure "5. peak resident memory of the full run" \
  "$(awk -v k="$big_peak" 'BEGIN {print k / 1024}')" "<=" 64 " MiB"
echo

"$ROOT/bench/companion_bench.sh" "$BUILD"
# One round: harpcollocate alone takes over a minute on the case.
"$ROOT/bench/compare_bench.sh" --rounds 1

if [[ $SPLINE == yes ]]; then run_spline; fi
