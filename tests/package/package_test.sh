#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree in a temporary
# folder (never in the tree itself, never from a build folder), checks them
# with lintian (no error, no warning), unpacks them with dpkg-deb -x into a
# root folder and tests what they install there:
#   - the files land where Debian's CUPS looks, with the declared dependencies;
#   - the packaged filter's stream is decoded by the packaged oakt-inspect;
#   - cupstestppd on the packaged models (tests/cups/ppd_check.sh);
#   - the private-cupsd scheduler tests (tests/cups/scheduler_test.cpp) with
#     VELDPRINT_INSTALL_ROOT set to the unpacked root: lpinfo -m, lpadmin,
#     a two-sided PDF job decoded page by page, copies, cancel;
#   - the packaged printer application, when the packages have one.
# The packages are left in OUT_DIR for the install-and-remove test.
# The scheduler tests need root; without it they are skipped and the script
# ends with 77 (CTest's skip) after everything else passed.
# usage: package_test.sh SOURCE_DIR OUT_DIR CUPS_TESTS MAKE_RASTER CMAKE BUILD_DIR TCP_CAPTURE
set -euo pipefail
src=$1 out=$2 cups_tests=$3 make_raster=$4 cmake=$5 build=$6 tcp_capture=$7
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2

. "$here/scratch.sh"
scratch_folder veldprint-deb 755

failed=0
fail() { echo "FAIL: $*"; failed=1; }
step() { echo "== $* ($(date -u +%T))"; }

# --- the source, as a clean checkout has it ---------------------------------
step "copying the source into $tmp/src"
bash "$here/copy_source.sh" "$src" "$tmp/src"

# --- building ----------------------------------------------------------------
step "dpkg-buildpackage -us -uc -b -j$jobs"
start=$SECONDS
if ! (cd "$tmp/src" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$tmp/build.log" 2>&1; then
  tail -n 60 "$tmp/build.log"
  echo "FAIL: dpkg-buildpackage failed (missing build dependencies? scripts/deps installs them)"
  exit 1
fi
echo "built in $((SECONDS - start)) s"
changes=$(ls "$tmp"/*.changes)
debs=$(ls "$tmp"/*.deb | grep -v -- '-dbgsym_')
ls -l "$tmp"/*.deb

# --- lintian -------------------------------------------------------------------
step "lintian"
# Every tag is shown, down to pedantic and experimental ones; only errors
# and warnings fail.
lint_status=0
lintian --fail-on error,warning --display-experimental --pedantic "$changes" >"$tmp/lintian.log" 2>&1 ||
  lint_status=$?
grep -v '^running with root privileges is not recommended!$' "$tmp/lintian.log" || true
[ "$lint_status" -eq 0 ] || fail "lintian reports errors or warnings (status $lint_status)"

# --- what the packages hold -------------------------------------------------------
step "package contents and dependencies"
deb_of() { ls "$tmp/$1"_*.deb; }
# has PACKAGE PATH MODE: the package holds PATH, a file of MODE owned by root.
has() {
  local line
  line=$(dpkg-deb -c "$(deb_of "$1")" | awk -v p="./$2" '$6 == p')
  if [ -z "$line" ]; then
    fail "$1 does not hold /$2"
  elif [ "$(awk '{print $1, $2}' <<<"$line")" != "$3 root/root" ]; then
    fail "$1: /$2 is $(awk '{print $1, $2}' <<<"$line"), not $3 root/root"
  fi
}
# depends PACKAGE NAME: NAME is among the package's Depends.
depends() {
  dpkg-deb -f "$(deb_of "$1")" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep -qx "$2" ||
    fail "$1 does not depend on $2: $(dpkg-deb -f "$(deb_of "$1")" Depends)"
}
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)
driver=printer-driver-veldprint
has $driver "${serverbin#/}/filter/veldprint" -rwxr-xr-x
has $driver "${serverbin#/}/filter/veldprintd" -rwxr-xr-x
has $driver "${datadir#/}/model/veldprint/veldsimp.ppd" -rw-r--r--
has $driver "${datadir#/}/model/veldprint/velddupl.ppd" -rw-r--r--
has $driver usr/share/doc/$driver/copyright -rw-r--r--
has $driver usr/share/doc/$driver/changelog.gz -rw-r--r--
for need in cups-filters ghostscript libcups2 libcupsimage2 libjbig0 libc6; do depends $driver "$need"; done
has veldprint-tools usr/bin/oakt-inspect -rwxr-xr-x
has veldprint-tools usr/share/man/man1/oakt-inspect.1.gz -rw-r--r--
has veldprint-tools usr/share/doc/veldprint-tools/copyright -rw-r--r--
for need in libjbig0 libpng16-16; do depends veldprint-tools "$need"; done
app_deb=$(ls "$tmp"/veldprint-printer-app_*.deb 2>/dev/null || true)
[ -z "$app_deb" ] || . "$here/app_package.sh"

# --- unpacked into a root folder --------------------------------------------------
step "dpkg-deb -x into $tmp/root"
root=$tmp/root
mkdir "$root"
for deb in $debs; do dpkg-deb -x "$deb" "$root"; done
# lp runs the filters and reads the PPDs from there: every folder enterable.
find "$root" -type d -exec chmod 755 {} +
chmod 755 "$root"

step "the packaged filter's output, read by the packaged oakt-inspect"
"$make_raster" "$tmp/job.ras" --pages 2 --pattern text --duplex >/dev/null
if PPD=$root$datadir/model/veldprint/velddupl.ppd "$root$serverbin/filter/veldprintd" 1 me title 1 "" \
     "$tmp/job.ras" >"$tmp/job.oakt" 2>"$tmp/filter.err"; then
  report=$("$root/usr/bin/oakt-inspect" check "$tmp/job.oakt" 2>&1) || fail "oakt-inspect check: $report"
  [ "$report" = "OK: 2 documents" ] || fail "oakt-inspect check said: $report"
  "$root/usr/bin/oakt-inspect" render "$tmp/job.oakt" "$tmp/pages" || fail "oakt-inspect render failed"
  for n in 001 002; do
    [ -s "$tmp/pages/page-$n.png" ] && [ -s "$tmp/pages/page-$n.pbm" ] || fail "oakt-inspect rendered no page $n"
  done
else
  cat "$tmp/filter.err"
  fail "the packaged veldprintd failed"
fi

step "cupstestppd on the packaged models"
VELDPRINT_INSTALL_ROOT=$root bash "$here/../cups/ppd_check.sh" "$cmake" "$build" /usr \
  "$serverbin" "$datadir/model/veldprint" "$serverbin" || fail "ppd_check.sh on the packaged models"

skipped=0
if [ "$(id -u)" -eq 0 ]; then
  step "the scheduler tests against the unpacked packages"
  VELDPRINT_INSTALL_ROOT=$root "$cups_tests" --gtest_filter='Scheduler.*' --gtest_brief=1 ||
    fail "the scheduler tests against the unpacked packages"
  if [ -n "$app_deb" ]; then
    step "the packaged printer application"
    app_test "$root" || fail "the packaged printer application"
  fi
else
  echo "SKIP: the scheduler tests and the printer application need root (the private cupsd runs as root)"
  skipped=1
fi

# --- kept for the install-and-remove test --------------------------------------------
mkdir -p "$out"
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
cp "$tmp"/*.deb "$tmp"/*.buildinfo "$changes" "$out/"

if [ "$failed" -ne 0 ]; then
  echo "package test FAILED"
  exit 1
fi
[ "$skipped" -eq 0 ] || exit 77
echo "package test passed"
