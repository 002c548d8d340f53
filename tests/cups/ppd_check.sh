#!/usr/bin/env bash
# Installs the project into a temporary root (cmake --install, DESTDIR) and
# checks what landed there: both filters, both PPDs, and cupstestppd on the
# installed PPDs with the root as its root folder, so it finds the filters.
# cupstestppd must pass; the only warnings allowed are the ones asking for
# ".Fullbleed" names of the sizes printed to their edges (such names would
# break -o PageSize=A5 and the like).
# usage: ppd_check.sh CMAKE BUILD_DIR PREFIX SERVERBIN PPD_DIR CUPS_SERVERBIN
# With VELDPRINT_INSTALL_ROOT set, that root is checked instead of a fresh
# install of BUILD_DIR.
set -euo pipefail
cmake=$1 build=$2 prefix=$3 serverbin=$4 ppd_dir=$5 cups_serverbin=$6

# A relative install folder is taken below the prefix.
below_prefix() { case $1 in /*) echo "$1" ;; *) echo "$prefix/$1" ;; esac; }
serverbin=$(below_prefix "$serverbin")
ppd_dir=$(below_prefix "$ppd_dir")

if [ -n "${VELDPRINT_INSTALL_ROOT:-}" ]; then
  # Already installed there (the Debian packages unpacked): check that root.
  root=${VELDPRINT_INSTALL_ROOT%/}
  [ -n "$root" ] || root=/
else
  root=$(mktemp -d /tmp/veldprint-ppdcheck-XXXXXX)
  trap 'rm -rf "$root"' EXIT
  DESTDIR=$root "$cmake" --install "$build" >/dev/null
fi

failed=0
fail() { echo "FAIL: $*"; failed=1; }

for filter in veldprint veldprintd; do
  [ -x "$root$serverbin/filter/$filter" ] || fail "$filter not installed in $serverbin/filter"
done

# cupstestppd looks for filters below -R in the folder CUPS was built with;
# when the filters go elsewhere it can only be told to skip that check.
if [ "$serverbin" = "$cups_serverbin" ]; then
  where=(-R "$root")
else
  where=(-I filters)
fi

for ppd in veldsimp.ppd velddupl.ppd; do
  file=$root$ppd_dir/$ppd
  if [ ! -f "$file" ]; then
    fail "$ppd not installed in $ppd_dir"
    continue
  fi
  status=0
  report=$(cupstestppd "${where[@]}" "$file" 2>&1) || status=$?
  echo "$report"
  [ "$status" -eq 0 ] || fail "cupstestppd exit status $status for $ppd"
  grep -q ": PASS$" <<<"$report" || fail "$ppd did not pass"
  unexpected=$(grep -E '^\s+(WARN|FAIL|\*\*FAIL\*\*)' <<<"$report" |
               grep -v -E 'WARN +Size "[A-Za-z0-9]+" should be the Adobe standard name "[A-Za-z0-9]+\.Fullbleed"\.$' || true)
  [ -z "$unexpected" ] || fail "$ppd: unexpected findings:"$'\n'"$unexpected"
done

[ "$failed" -eq 0 ] && echo "installed PPDs and filters OK"
exit "$failed"
