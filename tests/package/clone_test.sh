#!/usr/bin/env bash
# The test command from a checkout in a folder only root may enter (mode
# 0700, as root's home folder is): a clean copy of the source there, built
# there, and printer application tests run from it as root.  Their servers
# run as nobody and their clients as daemon and bin, none of whom may enter
# the build; they must start and print all the same.  Needs root; without
# it the script ends with 77 (CTest's skip).
# usage: clone_test.sh SOURCE_DIR CMAKE
set -euo pipefail
src=$1 cmake=$2
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a checkout only root may enter is root's; as an ordinary user there is none to test"
  exit 77
fi

. "$here/scratch.sh"
scratch_folder veldprint-clone 700
step() { echo "== $* ($(date -u +%T))"; }

step "copying the source into $tmp/checkout (only root may enter $tmp)"
bash "$here/copy_source.sh" "$src" "$tmp/checkout"
if setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$tmp"; then
  echo "FAIL: nobody may enter $tmp; the test would prove nothing"
  exit 1
fi

step "building the application and three test programs"
build=$tmp/checkout/build
if ! { "$cmake" -S "$tmp/checkout" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       "$cmake" --build "$build" -j"$jobs" --target veldprint-printer-app app_fixture_tests app_device_tests \
         app_security_tests; } >"$tmp/build.log" 2>&1; then
  tail -n 60 "$tmp/build.log"
  echo "FAIL: the build in $tmp/checkout failed"
  exit 1
fi

# A server that cannot run from there says so; one that can prints jobs;
# a client of another user adds a printer with the application.
step "the tests"
cd "$build"
ctest --output-on-failure --no-tests=error \
  -R '^AppFixture\.|^AppDevices\.JobNamesMakeDistinctFiles$|^Cases/Security\.Row/AdminGroupMemberAddsPrinterThroughSocket$'
