#!/usr/bin/env bash
# Runs the tool on two freshly generated stations, installs the companion
# from the build into a staging folder, and runs the companion's real-file
# tests on the results, against the installed package.
set -euo pipefail
generator=$1 tool=$2 dir=$3 python=$4 cmake=$5 build=$6
rm -rf "$dir" "$dir-second" "$dir-stage"
"$generator" "$dir" --measurements 200 >/dev/null
"$generator" "$dir-second" --measurements 150 --latitude -20.25 --longitude 57.5 \
  --start-year 2015 --profile-unit 0 >/dev/null
(cd "$dir" && "$tool")
(cd "$dir-second" && "$tool")
"$cmake" --install "$build" --prefix "$dir-stage" --component companion >/dev/null
here=$(dirname "$0")
NO2AVK_EXAMPLE_DIR=$dir NO2AVK_SECOND_STATION_DIR=$dir-second NO2AVK_STAGE=$dir-stage \
  NO2AVK_TOOL=$tool \
  NO2AVK_PACKAGE_PARENT=$(echo "$dir-stage"/lib/python3*/dist-packages) \
  "$python" -m pytest -q "$here/test_example.py" "$here/test_installed.py" "$here/test_delivery.py" \
  "$here/test_tool_runs.py"
