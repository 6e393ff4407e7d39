#!/bin/sh
# The include check on small trees: it passes the allowed directions and
# fails each include against the direction with its FILE:LINE, with no
# exception for any header.
#
#   tests/tools/check_includes_test.sh CHECK_SCRIPT
set -eu

check=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/no2avk-includes-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

# A tree in which every folder includes the one below it, and tables and
# main both use the free-format reader of base.
make_tree() {
  rm -rf "$work/src"
  for f in base numeric tables interp output main; do mkdir -p "$work/src/$f"; done
  printf '#pragma once\n#include <string>\n' > "$work/src/base/run_error.hpp"
  printf '#include "base/run_error.hpp"\n' > "$work/src/numeric/inter.cpp"
  printf '#include "numeric/inter.hpp"\n#include "base/free_format_reader.hpp"\n' \
    > "$work/src/tables/lookup_table.cpp"
  printf '#include "tables/lookup_table.hpp"\n#include "base/run_error.hpp"\n' \
    > "$work/src/interp/station_chain.cpp"
  printf '#include "interp/chain_types.hpp"\n' > "$work/src/output/result_records.cpp"
  printf '#include "output/result_files.hpp"\n#include "tables/lookup_table.hpp"\n' \
    > "$work/src/main/run_sequence.cpp"
  printf '#include "base/free_format_reader.hpp"\n' > "$work/src/main/run_parameters.cpp"
}

# expect STATUS MESSAGE: runs the check on the tree and compares.
expect() {
  status=0
  out=$("$check" "$work/src" 2>&1) || status=$?
  if [ "$status" -ne "$1" ] || ! printf '%s\n' "$out" | grep -qF -- "$2"; then
    echo "FAILED ($case): exit $status, wanted $1 and \"$2\"; output:"
    printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}

case="allowed directions"
make_tree
expect 0 "includes of 7 files follow the order"

# FOLDER FILE INCLUDE MESSAGE, one case a line.
while IFS='|' read -r folder file header message; do
  case="$folder/$file includes $header"
  make_tree
  printf '#include <vector>\n#include "%s"\n' "$header" >> "$work/src/$folder/$file"
  expect 1 "$message"
done <<'CASES'
base|run_error.hpp|numeric/inter.hpp|src/base/run_error.hpp:4: base may not include "numeric/inter.hpp"
tables|lookup_table.cpp|main/altitude_grid.hpp|src/tables/lookup_table.cpp:4: tables may not include "main/altitude_grid.hpp"
tables|lookup_table.cpp|main/free_format_reader.hpp|src/tables/lookup_table.cpp:4: tables may not include "main/free_format_reader.hpp"
interp|station_chain.cpp|main/series_grammar.hpp|src/interp/station_chain.cpp:4: interp may not include "main/series_grammar.hpp"
interp|station_chain.cpp|output/result_records.hpp|src/interp/station_chain.cpp:4: interp may not include "output/result_records.hpp"
numeric|inter.cpp|tables/table_grid.hpp|src/numeric/inter.cpp:3: numeric may not include "tables/table_grid.hpp"
output|result_records.cpp|main/run_parameters.hpp|src/output/result_records.cpp:3: output may not include "main/run_parameters.hpp"
output|result_records.cpp|result_records.hpp|src/output/result_records.cpp:3: "result_records.hpp" does not name its folder
main|run_sequence.cpp|support/temp_dir.hpp|src/main/run_sequence.cpp:4: "support/temp_dir.hpp" is in no folder of src/
CASES

case="a folder without a place"
make_tree
mkdir "$work/src/extra"
printf '#include "base/run_error.hpp"\n' > "$work/src/extra/x.cpp"
expect 1 "src/extra: a folder without a place in the include order"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
