#!/usr/bin/env bash
# Installs the Debian packages of tools/debian-packages.txt that this machine
# lacks, for the given groups (all groups when none is given):
#
#   tools/install-deps.sh [GROUP...]      e.g. build companion test
#
# A machine that has them all costs one dpkg-query and no apt call. Missing
# packages are installed with apt-get as root, or through `sudo -n` when that
# works without a password; otherwise one line on stderr names them and the
# command to run, and the exit status is 1.
set -euo pipefail

list=$(dirname "${BASH_SOURCE[0]}")/debian-packages.txt
known=$(awk '!/^#/ && NF {print $2}' "$list" | sort -u)
for group in "$@"; do
  grep -qx -- "$group" <<<"$known" ||
    { echo "install-deps.sh: unknown group '$group' (groups: $(echo $known))" >&2; exit 2; }
done
wanted=$(awk -v groups=" $* " '!/^#/ && NF && (groups == "  " || index(groups, " " $2 " ")) {print $1}' "$list")

if ! command -v dpkg-query >/dev/null; then
  echo "install-deps.sh: no dpkg-query here to check for the Debian packages" \
       "$(echo $wanted); make sure this machine has their equivalents" >&2
  exit 0
fi
# dpkg-query prints the installed ones as "name ii "; unknown names go to
# stderr and make its status 1, which only means that something is missing.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' $wanted 2>/dev/null |
            awk '$2 == "ii" {print $1}' || true)
missing=()
for p in $wanted; do
  grep -qx -- "$p" <<<"$installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

if [[ $(id -u) == 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  echo "no2avk needs the Debian packages ${missing[*]}: run" \
       "'sudo apt-get update && sudo apt-get install -y ${missing[*]}' (or the same as root" \
       "without sudo), then this command again" >&2
  exit 1
fi
echo "install-deps.sh: installing ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
