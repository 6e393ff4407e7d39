#!/bin/sh
# Builds the libFuzzer targets with clang in build-fuzz and runs each for
# SECONDS (default 30) on a copy of its seed corpus, all at once. Prints the executions
# per target; exits non-zero when any target reports a finding (a crash, a
# sanitizer report, a failed check, a hang or running out of memory).
#
#   tests/fuzz/run_fuzzers.sh [SECONDS]
#
# NO2AVK_FUZZ_BUILD overrides the build folder, NO2AVK_WERROR=ON makes
# warnings errors, JOBS caps the parallel compile jobs. Inputs that failed are kept
# in BUILD/fuzz-run/TARGET/ as crash-*, timeout-*, oom-* or leak-* files.
set -eu

seconds=${1:-30}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${NO2AVK_FUZZ_BUILD:-$root/build-fuzz}
targets="free_format_reader run_parameters measurement_series lookup_table albedo_map"

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNO2AVK_FUZZ=ON -DBUILD_TESTING=OFF -DNO2AVK_WERROR="${NO2AVK_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target fuzz_targets -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null

# The targets run side by side, each for SECONDS: the pass takes SECONDS of
# wall time whatever the number of targets.
fuzz_one() {
  target=$1
  work=$build/fuzz-run/$target
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/tmp"
  cp "$root/tests/fuzz/corpus/$target/"* "$work/corpus/"
  # stderr of the target is closed (-close_fd_mask=2) so that nothing a
  # loader might print floods the log. libFuzzer and the sanitizers report on
  # a copy of it, which lands in the log.
  status=0
  TMPDIR=$work/tmp "$build/tests/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -close_fd_mask=2 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1 || status=$?
  echo "$status" >"$work/status"
}
for target in $targets; do
  fuzz_one "$target" &
done
wait

failed=""
for target in $targets; do
  work=$build/fuzz-run/$target
  status=$(cat "$work/status")
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  artifacts=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' \
    -o -name 'oom-*' -o -name 'leak-*' -o -name 'slow-unit-*' \) | wc -l)
  if [ "$status" -ne 0 ] || [ "$artifacts" -ne 0 ] || [ -z "$executions" ]; then
    printf '%-20s FAILED (exit status %s); log and inputs in %s\n' "$target" "$status" "$work"
    grep -E 'FINDING|ERROR|SUMMARY|^==[0-9]+==|runtime error|Test unit written' "$work/log" | head -n 20
    failed="$failed $target"
  else
    printf '%-20s %12s executions in %s s\n' "$target" "$executions" "$seconds"
  fi
done

if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed" >&2
  exit 1
fi
