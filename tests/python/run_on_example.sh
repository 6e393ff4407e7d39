#!/usr/bin/env bash
# Runs the tool on a freshly generated example and the companion's
# real-file test on its results.
set -euo pipefail
generator=$1 tool=$2 dir=$3 python=$4
rm -rf "$dir"
"$generator" "$dir" --measurements 200 >/dev/null
(cd "$dir" && "$tool")
NO2AVK_EXAMPLE_DIR=$dir "$python" -m pytest -q "$(dirname "$0")/test_example.py"
