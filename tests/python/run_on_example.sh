#!/usr/bin/env bash
# Runs the tool on two freshly generated stations, installs the companion
# from the build into a staging folder, and runs the companion's real-file
# tests on the results, against the installed package. The arguments after
# the sixth name those test files, in this folder.
set -euo pipefail
generator=$1 tool=$2 dir=$3 python=$4 cmake=$5 build=$6
shift 6
if (($# == 0)); then
  echo "$0: no test files named" >&2
  exit 2
fi
rm -rf "$dir" "$dir-second" "$dir-stage"
"$generator" "$dir" --measurements 200 >/dev/null
"$generator" "$dir-second" --measurements 150 --latitude -20.25 --longitude 57.5 \
  --start-year 2015 --profile-unit 0 >/dev/null
(cd "$dir" && "$tool")
(cd "$dir-second" && "$tool")
"$cmake" --install "$build" --prefix "$dir-stage" --component companion >/dev/null
here=$(dirname "$0")
tests=()
for name in "$@"; do tests+=("$here/$name"); done
NO2AVK_EXAMPLE_DIR=$dir NO2AVK_SECOND_STATION_DIR=$dir-second NO2AVK_STAGE=$dir-stage \
  NO2AVK_TOOL=$tool \
  NO2AVK_PACKAGE_PARENT=$(echo "$dir-stage"/lib/python3*/dist-packages) \
  "$python" -m pytest -q "${tests[@]}"
