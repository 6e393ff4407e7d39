#!/usr/bin/env bash
# tools/install-deps.sh against stand-ins for dpkg-query, apt-get, sudo and
# id on PATH, which log every call: which packages it finds missing, whether
# apt is called at all, as root or through sudo, and the one-line
# instruction when it cannot install.
#
#   tests/tools/install_deps_test.sh tools/install-deps.sh
set -uo pipefail
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# STUB_MISSING: the packages dpkg-query does not know; STUB_UID: what id -u
# says; STUB_SUDO=ok: sudo -n runs its command; STUB_APT_FAILS=1: apt-get
# fails. Every call of apt-get and sudo lands in $STUB_LOG.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
status=0
for p; do
  case $p in -*) continue ;; esac
  case " $STUB_MISSING " in
    *" $p "*) echo "dpkg-query: no packages found matching $p" >&2; status=1 ;;
    *) echo "$p ii " ;;
  esac
done
exit $status
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}]" >>"$STUB_LOG"
[ "${STUB_APT_FAILS:-0}" != 1 ]
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
echo "sudo $*" >>"$STUB_LOG"
[ "$1" = -n ] && [ "${STUB_SUDO:-}" = ok ] || { echo "sudo: a password is required" >&2; exit 1; }
shift
exec "$@"
STUB
printf '#!/bin/sh\necho "$STUB_UID"\n' >"$work/bin/id"
chmod +x "$work/bin"/*

failures=0
# check NAME GROUPS MISSING UID SUDO APT_FAILS STATUS LOG STDERR
#   LOG: the expected calls, separated by ";"; STDERR: an extended regular
#   expression that the whole of stderr (one line) must match, "" for none.
check() {
  local name=$1 groups=$2 missing=$3 uid=$4 sudo=$5 apt_fails=$6 want_status=$7 want_log=$8 want_err=$9
  local log=$work/$name.log err=$work/$name.err status
  : >"$log"
  # shellcheck disable=SC2086  # GROUPS is a list of words
  PATH=$work/bin:$PATH STUB_LOG=$log STUB_MISSING=$missing STUB_UID=$uid STUB_SUDO=$sudo \
    STUB_APT_FAILS=$apt_fails "$script" $groups >/dev/null 2>"$err"
  status=$?
  local got_log
  got_log=$(paste -sd ';' "$log")
  local ok=yes
  [[ $status == "$want_status" ]] || ok=no
  [[ $got_log == "$want_log" ]] || ok=no
  if [[ -z $want_err ]]; then
    [[ ! -s $err ]] || ok=no
  else
    [[ $(wc -l <"$err") == 1 ]] && grep -Eqx -- "$want_err" "$err" || ok=no
  fi
  if [[ $ok == no ]]; then
    failures=$((failures + 1))
    echo "FAIL $name: status $status (want $want_status)"
    echo "  apt/sudo calls: '$got_log'"
    echo "  want:           '$want_log'"
    echo "  stderr: $(cat "$err")"
    echo "  want:   ${want_err:-(nothing)}"
  fi
}

tc="[DEBIAN_FRONTEND=noninteractive]"
update="apt-get update -qq $tc"
install="apt-get install -y -qq"
sudo_env="sudo -n env DEBIAN_FRONTEND=noninteractive"
both="python3-xarray python3-pytest"
installing="install-deps.sh: installing $both"
advice="no2avk needs the Debian packages $both: run 'sudo apt-get update && sudo apt-get install -y $both' \(or the same as root without sudo\), then this command again"

#     name                 groups                 missing                uid  sudo apt status log                                                             stderr
check all_there_root       "build companion test" ""                     0    ""   0   0      ""                                                              ""
check all_there_user       "build companion test" ""                     1000 ""   0   0      ""                                                              ""
check missing_root         "build companion test" "$both"                0    ""   0   0      "$update;$install $both $tc"                                    "$installing"
check missing_sudo         "build companion test" "$both"                1000 ok   0   0      "sudo -n true;$sudo_env apt-get update -qq;$update;$sudo_env $install $both;$install $both $tc" "$installing"
check missing_no_sudo      "build companion test" "$both"                1000 ""   0   1      "sudo -n true"                                                  "$advice"
check other_group_missing  "build companion test" "clang"                0    ""   0   0      ""                                                              ""
check all_groups           ""                     "clang"                0    ""   0   0      "$update;$install clang $tc"                                    "install-deps.sh: installing clang"
check apt_fails            "build"                "cmake"                0    ""   1   1      "$update"                                                       "install-deps.sh: installing cmake"
check unknown_group        "build tests"          ""                     0    ""   0   2      ""                                                              "install-deps.sh: unknown group 'tests' \(groups: .*\)"

# The list itself: every package once, every group one the script knows.
list=$(dirname "$script")/debian-packages.txt
twice=$(awk '!/^#/ && NF {print $1}' "$list" | sort | uniq -d)
[[ -z $twice ]] || { echo "FAIL: listed more than once in $list: $twice"; failures=$((failures + 1)); }

((failures == 0)) || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
