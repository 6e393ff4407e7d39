#!/bin/sh
# The folders of src/ include one another in one direction only, lowest first:
#
#   base  <-  numeric  <-  tables  <-  interp  <-  output  <-  main
#
# A file may include the headers of its own folder and of every folder to its
# left, never one to its right. base holds what every folder shares (errors,
# threads, the station, the free-format reader of every input file) and
# includes nothing of the rest.
#
#   tools/check_includes.sh [SRC]     (default: the src folder beside tools/)
#
# Prints each include against the direction as FILE:LINE and exits 1 when
# there is any; a folder that is not in the list above is an error too.
set -eu

src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
order="base numeric tables interp output main"

rank() {
  r=0
  for f in $order; do
    if [ "$f" = "$1" ]; then echo $r; return; fi
    r=$((r + 1))
  done
  echo -1
}

[ -d "$src" ] || { echo "check_includes: no folder $src" >&2; exit 2; }
status=0
files=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  own=$(rank "$folder")
  if [ "$own" -lt 0 ]; then
    echo "src/$folder: a folder without a place in the include order ($order)"
    status=1
    continue
  fi
  for file in "$dir"*.hpp "$dir"*.cpp; do
    [ -f "$file" ] || continue
    files=$((files + 1))
    # Project includes are written "folder/name.hpp"; system headers use <>.
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
      sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1 \2/' > "${TMPDIR:-/tmp}/check_includes.$$" || true
    while read -r line header; do
      target=${header%%/*}
      where="src/$folder/$(basename "$file"):$line"
      if [ "$target" = "$header" ]; then
        echo "$where: \"$header\" does not name its folder"
        status=1
        continue
      fi
      other=$(rank "$target")
      if [ "$other" -lt 0 ]; then
        echo "$where: \"$header\" is in no folder of src/"
        status=1
      elif [ "$other" -gt "$own" ]; then
        echo "$where: $folder may not include \"$header\" ($folder is below $target)"
        status=1
      fi
    done < "${TMPDIR:-/tmp}/check_includes.$$"
    rm -f "${TMPDIR:-/tmp}/check_includes.$$"
  done
done
if [ "$files" -eq 0 ]; then
  echo "check_includes: no source files under $src" >&2
  exit 2
fi
if [ "$status" -eq 0 ]; then
  echo "includes of $files files follow the order $order"
fi
exit "$status"
